// The OCI7 calls over the session layer. The data areas carry a tag and a handle number at
// bytes 16..31; the registry below maps handle numbers to sessions and cursors, so that a
// stale or foreign area is recognised instead of followed. Every call catches everything:
// failures become the Oracle number in the area's return-code field.
#include "ocidb/oci_calls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#include "ocidb/connect/connect_string.h"
#include "ocidb/engine.h"
#include "ocidb/oracle_errors.h"
#include "ocidb/session/cursor.h"
#include "ocidb/session/nls.h"
#include "ocidb/session/session.h"

namespace {

using ocidb::Cursor;
using ocidb::EngineError;
using ocidb::Session;

// The tag sits at bytes 16..19 and the handle at bytes 24..31. Both lie clear of the
// rows-processed field at 4..7 and the return code at 12..13, so writing either published field
// never disturbs them.
constexpr int kTagOffset = 16;
constexpr int kHandleOffset = 24;
constexpr std::uint32_t kLoginTag = 0x4c44424f;   // "OBDL"
constexpr std::uint32_t kCursorTag = 0x4344424f;  // "OBDC"

namespace ora = ocidb::ora;
using ora::kInternalError;
using ora::kInvalidCursor;
using ora::kNotLoggedOn;
using ora::kOutOfMemory;

// Keeps the owning session beside the cursor. dropSessionCursors uses it to find a session's
// cursors, and cursorCall uses it to check the connection and to record the error.
struct CursorEntry {
  Session* session;
  Cursor* cursor;
};

// The process's sessions and cursors. The layer is used by one thread (OCI's blocking mode).
// At process exit the sessions are destroyed, and their engines roll back what was not
// committed, as a dying Oracle client's session does.
struct Registry {
  // One counter serves both logins and cursors, starting at 1 and never reused, because even a
  // failed olog or oopen consumes a number. Handle 0 therefore never names an entry, and 0 is what
  // readHandle gives for a wrong tag and what ologof and oclose write back.
  std::uint64_t nextHandle = 1;
  // The sessions are owned here, while the cursors map holds raw pointers into them. A session's
  // cursor entries must therefore go before the session does, which is why ologof calls
  // dropSessionCursors first.
  std::unordered_map<std::uint64_t, std::unique_ptr<Session>> sessions;
  std::unordered_map<std::uint64_t, CursorEntry> cursors;
  // Set by ociSetReportedVersion. When present it wins over the environment variable in olog.
  std::optional<std::string> reportedVersion;
  // The error of the last failed olog (no session holds it), for oerhms.
  const void* failedLogin = nullptr;
  // Kept until the next failed olog or ologof overwrites all three fields. oerhms matches it only
  // by area address and code.
  int failedLoginCode = 0;
  std::string failedLoginText;
};

// A function-local static, built on the first call and destroyed at process exit.
Registry& registry() {
  static Registry r;
  return r;
}

// memcpy writes the fields in host byte order without type-punning the byte array. Writing tag 0
// and handle 0 detaches the area from the registry.
void writeTag(unsigned char* area, std::uint32_t tag, std::uint64_t handle) {
  std::memcpy(area + kTagOffset, &tag, sizeof tag);
  std::memcpy(area + kHandleOffset, &handle, sizeof handle);
}

// A wrong tag gives 0, which no map holds. So a cursor area handed in as a login area, or a
// zero-filled area, is simply not found and is never followed.
std::uint64_t readHandle(const unsigned char* area, std::uint32_t tag) {
  std::uint32_t found;
  std::memcpy(&found, area + kTagOffset, sizeof found);
  if (found != tag) return 0;
  std::uint64_t handle;
  std::memcpy(&handle, area + kHandleOffset, sizeof handle);
  return handle;
}

// guarded has already clamped failure codes into 1..65535, so this cast keeps the number intact.
void setReturnCode(unsigned char* area, int code) {
  std::uint16_t rc = static_cast<std::uint16_t>(code);
  std::memcpy(area + kOciReturnCodeOffset, &rc, sizeof rc);
}

void setRowsProcessed(unsigned char* area, std::uint32_t rows) {
  std::memcpy(area + kOciRowsProcessedOffset, &rows, sizeof rows);
}

// A null area, a wrong tag or a logged-off handle all give nullptr, which callers turn into not
// logged on.
Session* sessionOf(OciLda* lda) {
  if (!lda) return nullptr;
  std::uint64_t handle = readHandle(lda->bytes, kLoginTag);
  auto found = registry().sessions.find(handle);
  return found == registry().sessions.end() ? nullptr : found->second.get();
}

// Runs one call: 0 on success; otherwise the Oracle number, left in the area and remembered in
// the session (when there is one) for oerhms.
template <class Call>
int guarded(unsigned char* area, Session* session, Call&& call, std::string* failure = nullptr) {
  int code = 0;
  std::string text, statement;
  ocidb::ErrorPhase phase = ocidb::ErrorPhase::Unknown;
  try {
    call();
    // Clears any failure code left in the area by an earlier call.
    setReturnCode(area, 0);
    return 0;
  } catch (const EngineError& e) {
    code = e.code();
    text = e.what();
    statement = e.statement();
    phase = e.phase();
  } catch (const std::bad_alloc&) {
    code = kOutOfMemory;
    text = "out of process memory";
  } catch (const std::exception& e) {
    code = kInternalError;
    text = std::string("internal error: ") + e.what();
  }
  // Keeps a failure from ever reading as 0 and avoids a wrapped value in the 16-bit field. For
  // example, 70000 would otherwise be stored as 4464.
  if (code <= 0 || code > 65535) code = kInternalError;
  setReturnCode(area, code);
  // The text is copied out here, before it is moved into the session below.
  if (failure) *failure = text;
  if (session) {
    session->lastErrorCode = code;
    session->lastErrorText = std::move(text);
    session->lastErrorStatement = std::move(statement);
    session->lastErrorPhase = phase;
    // Once the session is marked lost, every later cursor call fails with not connected before
    // touching the engine.
    if (ora::isConnectionLost(code)) session->markLost();
  }
  return code;
}

struct CursorRef {
  Session* session = nullptr;
  Cursor* cursor = nullptr;
};

// Gives an empty ref when the tag is wrong or the cursor was closed or dropped with its session.
CursorRef cursorOf(OciCda* cda) {
  std::uint64_t handle = readHandle(cda->bytes, kCursorTag);
  auto found = registry().cursors.find(handle);
  if (found == registry().cursors.end()) return {};
  return {found->second.session, found->second.cursor};
}

// Runs a cursor call: unknown area 1001; a lost connection 3114 before anything is tried. An
// error leaves with the cursor's statement and the call's step.
template <class Call>
int cursorCall(OciCda* cda, ocidb::ErrorPhase phase, Call&& call) {
  // With no area there is nowhere to leave the code, so it is only returned.
  if (!cda) return kInvalidCursor;
  CursorRef ref = cursorOf(cda);
  if (!ref.cursor) {
    setReturnCode(cda->bytes, kInvalidCursor);
    return kInvalidCursor;
  }
  // The inner try attaches the cursor's SQL and this call's phase, then rethrows. guarded thus
  // stores them in the session for ociErrorContext.
  int code = guarded(cda->bytes, ref.session, [&] {
    try {
      // The lost check runs inside guarded, so the not-connected error is also written to the area
      // and recorded in the session.
      if (ref.session->lost()) throw EngineError(ora::kNotConnected, "not connected to ORACLE");
      call(*ref.cursor);
    } catch (EngineError& e) {
      e.setContext(ref.cursor->sql(), phase);
      throw;
    }
  });
  // Rows count on failure too: ofen's last short batch, oexn's rows before the failing one.
  setRowsProcessed(cda->bytes, ref.cursor->rowsProcessed());
  return code;
}

// Removes registry entries only. Afterwards oclose on those areas succeeds quietly, and other
// cursor calls return invalid cursor. erase returns the next iterator, which keeps the loop valid.
void dropSessionCursors(Session* session) {
  auto& cursors = registry().cursors;
  for (auto it = cursors.begin(); it != cursors.end();) {
    it = it->second.session == session ? cursors.erase(it) : std::next(it);
  }
}

// A negative length means the text is zero-terminated, and null gives an empty view. For example,
// "scott" with length -1 gives "scott", and with length 3 gives "sco".
std::string_view textOf(const char* text, int length) {
  if (!text) return {};
  if (length < 0) return text;
  return std::string_view(text, static_cast<std::size_t>(length));
}

// This is oerhms's fallback when no stored text matches the code. nullptr leads to the "message N
// not found" text.
const char* standardMessage(int code) {
  switch (code) {
    case ora::kUniqueKey:
      return "unique constraint violated";
    case ora::kSessionKilled:
      return "your session has been killed";
    case ora::kNoSuchTable:
      return "table or view does not exist";
    case ora::kInvalidCursor:
      return "invalid cursor";
    case ora::kFetchOutOfSequence:
      return "fetch out of sequence";
    case ora::kNoStatementParsed:
      return "no statement parsed";
    case ora::kDescribePastEnd:
      return "variable not in select list";
    case ora::kNotAllBound:
      return "not all variables bound";
    case ora::kNotLoggedOn:
      return "not logged on";
    case ora::kLogonDenied:
      return "invalid username/password; logon denied";
    case ora::kNoDataFound:
      return "no data found";
    case ora::kNullWithoutIndicator:
      return "fetched column value is NULL";
    case ora::kValueCut:
      return "fetched column value was truncated";
    case ora::kInvalidNumber:
      return "invalid number";
    case ora::kEndOfChannel:
      return "end-of-file on communication channel";
    case ora::kNotConnected:
      return "not connected to ORACLE";
    case ora::kBlockUnsupported:
      return "PL/SQL compilation error";
    default:
      return nullptr;
  }
}

}  // namespace

int olog(OciLda* lda, OciHda* hda, const char* user, int userLength, const char* password,
         int passwordLength, const char* connectId, int connectIdLength, unsigned /*mode*/) {
  if (!lda) return kNotLoggedOn;
  // The host data area is cleared whenever it is given, even if the logon then fails.
  if (hda) std::memset(hda->bytes, 0, sizeof hda->bytes);
  Registry& r = registry();
  // The handle is taken before the attempt, so a failed logon still consumes one.
  std::uint64_t handle = r.nextHandle++;
  std::string failure;
  // A null session is passed because none exists yet. The failure text comes back through
  // `failure` for the failed-login fields.
  int code = guarded(
      lda->bytes, nullptr,
      [&] {
        ocidb::ConnectTarget target =
            ocidb::parseConnectString(textOf(user, userLength), textOf(password, passwordLength),
                                      textOf(connectId, connectIdLength));
        ocidb::NlsSettings nls = ocidb::nlsFromEnvironment();
        ocidb::EngineOptions options;
        options.oracleCharset = nls.charset;
        std::unique_ptr<ocidb::Engine> engine = ocidb::openEngine(target, options);
        std::string version;
        // The registry's version comes first, then the environment variable. The text is copied
        // into the session here, so later changes affect only new logons.
        if (r.reportedVersion) {
          version = *r.reportedVersion;
        } else if (const char* fromEnvironment = std::getenv("ORDALO_OCI_VERSION")) {
          version = fromEnvironment;
        }
        // Nothing is registered or tagged unless openEngine succeeded. On failure the LDA keeps
        // its previous bytes apart from the return code.
        r.sessions[handle] = std::make_unique<Session>(std::move(engine), nls, std::move(version));
        writeTag(lda->bytes, kLoginTag, handle);
      },
      &failure);
  if (code != 0) {
    // The message of a failed logon has no session to live in.
    r.failedLogin = lda;
    r.failedLoginCode = code;
    r.failedLoginText = std::move(failure);
  }
  return code;
}

std::string ociMaskConnectString(std::string_view connectString) {
  return ocidb::maskConnectString(connectString);
}

int ologof(OciLda* lda) {
  if (!lda) return kNotLoggedOn;
  Session* session = sessionOf(lda);
  if (!session) {
    setReturnCode(lda->bytes, kNotLoggedOn);
    return kNotLoggedOn;
  }
  // The handle is read before the tag is cleared below, because the erase needs it.
  std::uint64_t handle = readHandle(lda->bytes, kLoginTag);
  // The cursors are dropped before logoff, so no registry entry can point into the session
  // destroyed at the erase below.
  dropSessionCursors(session);
  std::string failure;
  // guarded also writes the error into the session, but that session is erased a few lines on. The
  // failed-login fields are what let oerhms still find the text.
  int code = guarded(
      lda->bytes, session, [&] { session->logoff(); }, &failure);
  if (code != 0) {
    Registry& r = registry();
    r.failedLogin = lda;
    r.failedLoginCode = code;
    r.failedLoginText = std::move(failure);
  }
  // Logged off either way.
  registry().sessions.erase(handle);
  // Clearing the tag makes later calls with this area return not logged on.
  writeTag(lda->bytes, 0, 0);
  return code;
}

namespace {
// This is the login-area counterpart of cursorCall, without its lost-connection check.
template <class Call>
int loginCall(OciLda* lda, Call&& call) {
  if (!lda) return kNotLoggedOn;
  Session* session = sessionOf(lda);
  if (!session) {
    setReturnCode(lda->bytes, kNotLoggedOn);
    return kNotLoggedOn;
  }
  return guarded(lda->bytes, session, [&] { call(*session); });
}
}  // namespace

int ocom(OciLda* lda) {
  return loginCall(lda, [](Session& s) { s.commit(); });
}

int ocon(OciLda* lda) {
  return loginCall(lda, [](Session& s) {
    // Session::engine() is called first, so anything it throws leaves autoCommit unchanged.
    s.engine();
    s.autoCommit = true;
  });
}

int ocof(OciLda* lda) {
  return loginCall(lda, [](Session& s) {
    s.engine();
    s.autoCommit = false;
  });
}

int oerhms(OciLda* lda, int returnCode, char* buffer, int bufferSize) {
  // Without a usable buffer, nothing is written and 0 is returned.
  if (!buffer || bufferSize <= 0) return 0;
  // The code is masked to the 16 bits that the area's field holds. For example, -1 becomes 65535.
  int code = returnCode & 0xFFFF;
  std::string text;
  Session* session = lda ? sessionOf(lda) : nullptr;
  const Registry& r = registry();
  // The lookup order is: the session's last error when its code matches, then the last failed
  // logon on this same area, then the fixed table, then a generic text.
  if (session && session->lastErrorCode == code) {
    text = session->lastErrorText;
  } else if (lda && r.failedLogin == lda && r.failedLoginCode == code) {
    text = r.failedLoginText;
  } else if (const char* standard = standardMessage(code)) {
    text = standard;
  } else {
    text = "message " + std::to_string(code) + " not found";
  }
  char prefix[16];
  // The code is formatted as five digits, so 942 gives "ORA-00942: ". Any 16-bit code fits in the
  // 16-byte buffer, because the longest prefix plus terminator needs 12.
  std::snprintf(prefix, sizeof prefix, "ORA-%05d: ", code);
  std::string message = prefix + text + "\n";
  // The copy is cut to bufferSize - 1 so the terminator always fits. The return value counts the
  // copied bytes without the terminator, and bufferSize 1 yields just "\0".
  std::size_t n = std::min(message.size(), static_cast<std::size_t>(bufferSize - 1));
  std::memcpy(buffer, message.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

bool ociErrorContext(OciLda* lda, std::string& statement, std::string& step) {
  Session* session = sessionOf(lda);
  // The session's error fields are written only on failure. This therefore reports the last
  // failure even after later calls succeeded, and returns false when that failure carried no
  // phase, as with bad_alloc or other non-engine exceptions.
  if (!session || session->lastErrorPhase == ocidb::ErrorPhase::Unknown) return false;
  statement = session->lastErrorStatement;
  step = ocidb::phaseName(session->lastErrorPhase);
  return true;
}

int oopen(OciCda* cda, OciLda* lda, const char* /*dbName*/, int /*dbNameLength*/, int /*areaSize*/,
          const char* /*user*/, int /*userLength*/) {
  if (!cda) return kInvalidCursor;
  // Without a session, the not-logged-on code is left in the cursor area, since the cursor area is
  // the only one this call writes.
  Session* session = lda ? sessionOf(lda) : nullptr;
  if (!session) {
    setReturnCode(cda->bytes, kNotLoggedOn);
    return kNotLoggedOn;
  }
  Registry& r = registry();
  // As in olog, the handle is consumed even when opening the cursor fails.
  std::uint64_t handle = r.nextHandle++;
  return guarded(cda->bytes, session, [&] {
    session->engine();
    Cursor& cursor = session->openCursor(handle);
    // The entry is added only after openCursor returns, and it points at the cursor the session
    // holds.
    r.cursors[handle] = CursorEntry{session, &cursor};
    writeTag(cda->bytes, kCursorTag, handle);
    setRowsProcessed(cda->bytes, 0);
  });
}

int oclose(OciCda* cda) {
  if (!cda) return kInvalidCursor;
  CursorRef ref = cursorOf(cda);
  if (!ref.cursor) {
    // Closed already, or its session logged off: nothing is left to close.
    setReturnCode(cda->bytes, 0);
    return 0;
  }
  // The handle is read again because cursorOf does not return it.
  std::uint64_t handle = readHandle(cda->bytes, kCursorTag);
  // The registry entry is erased before the session closes the cursor, so no entry is left
  // pointing at it.
  registry().cursors.erase(handle);
  ref.session->closeCursor(handle);
  writeTag(cda->bytes, 0, 0);
  setReturnCode(cda->bytes, 0);
  return 0;
}

int oparse(OciCda* cda, const char* sql, int sqlLength, int /*deferred*/, unsigned /*language*/) {
  return cursorCall(cda, ocidb::ErrorPhase::Parse, [&](Cursor& c) {
    // A null text is raised as an engine error, so it is recorded with the Parse phase like any
    // other parse failure.
    if (!sql) throw EngineError(ora::kNoStatementParsed, "no statement parsed: no text given");
    c.parse(textOf(sql, sqlLength));
  });
}

int odefin(OciCda* cda, int position, void* buffer, int bufferSize, int externalType, int /*scale*/,
           std::int16_t* indicator, const char* /*format*/, int /*formatLength*/,
           int /*formatType*/, std::uint16_t* returnedLength, std::uint16_t* returnCode) {
  // Defines are recorded under the Bind phase. Only the first target is filled here, so the skips
  // keep DefineTarget's defaults.
  return cursorCall(cda, ocidb::ErrorPhase::Bind, [&](Cursor& c) {
    ocidb::DefineTarget d;
    d.first = {static_cast<unsigned char*>(buffer),
               bufferSize,
               externalType,
               indicator,
               returnedLength,
               returnCode};
    c.define(position, d);
  });
}

int odefinps(OciCda* cda, unsigned /*operation*/, int position, void* buffer,
             std::int32_t bufferSize, int externalType, int /*scale*/, std::int16_t* indicator,
             const char* /*format*/, int /*formatLength*/, int /*formatType*/,
             std::uint16_t* returnedLength, std::uint16_t* returnCode, std::int32_t valueSkip,
             std::int32_t indicatorSkip, std::int32_t lengthSkip, std::int32_t returnCodeSkip) {
  return cursorCall(cda, ocidb::ErrorPhase::Bind, [&](Cursor& c) {
    ocidb::DefineTarget d;
    d.first = {static_cast<unsigned char*>(buffer),
               bufferSize,
               externalType,
               indicator,
               returnedLength,
               returnCode};
    // The four skips are passed to Cursor::define exactly as given.
    d.valueSkip = valueSkip;
    d.indicatorSkip = indicatorSkip;
    d.lengthSkip = lengthSkip;
    d.returnCodeSkip = returnCodeSkip;
    c.define(position, d);
  });
}

int odescr(OciCda* cda, int position, std::int32_t* columnSize, std::int16_t* internalType,
           char* name, std::int32_t* nameLength, std::int32_t* displaySize, std::int16_t* precision,
           std::int16_t* scale, std::int16_t* nullOk) {
  return cursorCall(cda, ocidb::ErrorPhase::Describe, [&](Cursor& c) {
    const ocidb::ColumnInfo* column = c.describe(position);
    // describe returns nullptr past the last column, which becomes the describe-past-end error.
    if (!column) throw EngineError(kOciDescribePastEnd, "variable not in select list");
    if (columnSize) *columnSize = column->size;
    if (internalType) *internalType = static_cast<std::int16_t>(column->type);
    // *nameLength is the buffer size on entry and the bytes copied on return. With capacity 4,
    // "SALARY" gives "SALA" with no terminator and 4; with capacity 10 it gives 6 bytes plus a
    // terminator. A negative capacity copies nothing.
    if (name && nameLength) {
      std::size_t capacity = *nameLength > 0 ? static_cast<std::size_t>(*nameLength) : 0;
      std::size_t n = std::min(column->name.size(), capacity);
      std::memcpy(name, column->name.data(), n);
      if (n < capacity) name[n] = '\0';  // terminated when there is room, as a courtesy
      *nameLength = static_cast<std::int32_t>(n);
    }
    if (displaySize) *displaySize = column->displaySize;
    if (precision) *precision = column->precision;
    if (scale) *scale = column->scale;
    if (nullOk) *nullOk = column->nullable ? 1 : 0;
  });
}

int obndrv(OciCda* cda, const char* placeholder, int placeholderLength, void* buffer,
           int bufferSize, int externalType, int /*scale*/, std::int16_t* indicator,
           const char* /*format*/, int /*formatLength*/, int /*formatType*/) {
  return cursorCall(cda, ocidb::ErrorPhase::Bind, [&](Cursor& c) {
    // A null name is raised as an error under the Bind phase rather than passed to Cursor::bind.
    if (!placeholder)
      throw EngineError(ora::kIllegalVariable, "illegal variable name/number: no name given");
    c.bind(textOf(placeholder, placeholderLength),
           {static_cast<unsigned char*>(buffer), bufferSize, externalType, indicator});
  });
}

int oexec(OciCda* cda) {
  return cursorCall(cda, ocidb::ErrorPhase::Execute, [](Cursor& c) { c.execute(); });
}

int oexn(OciCda* cda, int iterations, int rowOffset) {
  return cursorCall(cda, ocidb::ErrorPhase::Execute,
                    [&](Cursor& c) { c.executeArray(iterations, rowOffset); });
}

int ociExecuteArrayAll(OciCda* cda, int iterations, int rowOffset, OciRowFailure onFailure,
                       void* context) {
  // The ref is looked up again so the row callback can write the session's error fields. When it
  // is empty, cursorCall returns before the callback could run.
  CursorRef ref = cda ? cursorOf(cda) : CursorRef{};
  return cursorCall(cda, ocidb::ErrorPhase::Execute, [&](Cursor& c) {
    c.executeArrayAll(iterations, rowOffset, [&](int row, const EngineError& e) {
      // Applies the same clamp as guarded. The fields are set before onFailure runs, which is what
      // lets oerhms report this row's message during the callback. Because the row's error is not
      // rethrown, guarded never records it.
      int code = e.code() > 0 && e.code() <= 65535 ? e.code() : kInternalError;
      ref.session->lastErrorCode = code;
      ref.session->lastErrorText = e.what();
      ref.session->lastErrorStatement = c.sql();
      ref.session->lastErrorPhase = ocidb::ErrorPhase::Execute;
      if (onFailure) onFailure(context, row, code);
    });
  });
}

int ociExecuteArrayStream(OciCda* cda, OciBatchFill fill, OciRowFailure onFailure,
                          OciRowsDone onDone, void* context) {
  CursorRef ref = cda ? cursorOf(cda) : CursorRef{};
  return cursorCall(cda, ocidb::ErrorPhase::Execute, [&](Cursor& c) {
    // A null fill reports 0, meaning no more batches. Null onFailure and onDone are skipped.
    c.executeArrayStream([&](int waitMs) { return fill ? fill(context, waitMs) : 0; },
                         [&](int row, const EngineError& e) {
                           int code = e.code() > 0 && e.code() <= 65535 ? e.code() : kInternalError;
                           ref.session->lastErrorCode = code;
                           ref.session->lastErrorText = e.what();
                           ref.session->lastErrorStatement = c.sql();
                           ref.session->lastErrorPhase = ocidb::ErrorPhase::Execute;
                           if (onFailure) onFailure(context, row, code);
                         },
                         [&](std::uint64_t rows) {
                           if (onDone) onDone(context, rows);
                         });
  });
}

bool ociEndsTransaction(int returnCode) {
  return ocidb::ora::endsTransaction(returnCode);
}

int ofetch(OciCda* cda) {
  return cursorCall(cda, ocidb::ErrorPhase::Fetch, [](Cursor& c) {
    // End of data is raised as an error, so it returns non-zero and is recorded with the Fetch
    // phase like a real failure.
    if (!c.fetchRow()) throw EngineError(kOciNoDataFound, "no data found");
  });
}

int ofen(OciCda* cda, int rows) {
  return cursorCall(cda, ocidb::ErrorPhase::Fetch, [&](Cursor& c) {
    // A short batch raises no data found even when it fetched some rows. For example, asking for
    // 100 with 37 left returns the no-data code.
    if (c.fetchRows(rows) < rows) throw EngineError(kOciNoDataFound, "no data found");
  });
}

int ociValuePiece(OciCda* cda, int row, int position, void* buffer, std::int32_t bufferSize,
                  int externalType, std::uint32_t* returnedLength, std::int32_t offset) {
  return cursorCall(cda, ocidb::ErrorPhase::Fetch, [&](Cursor& c) {
    // A negative offset or bufferSize is clamped to 0 before the call.
    std::size_t n = c.valuePiece(
        row, position, externalType, static_cast<std::size_t>(std::max(offset, 0)),
        static_cast<unsigned char*>(buffer), static_cast<std::size_t>(std::max(bufferSize, 0)));
    if (returnedLength) *returnedLength = static_cast<std::uint32_t>(n);
  });
}

int oflng(OciCda* cda, int position, void* buffer, std::int32_t bufferSize, int externalType,
          std::uint32_t* returnedLength, std::int32_t offset) {
  // Passes row -1 rather than a batch index, leaving the choice of row to Cursor::valuePiece.
  return ociValuePiece(cda, -1, position, buffer, bufferSize, externalType, returnedLength, offset);
}

// Only sessions opened afterwards see the change, because olog copies the text at logon.
void ociSetReportedVersion(const char* version) {
  if (version) {
    registry().reportedVersion = std::string(version);
  } else {
    registry().reportedVersion.reset();
  }
}

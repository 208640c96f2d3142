/*
 * Keeps a session's national-language state and its link to one engine. SessionNls holds the
 * formats, the character set and the compiled DateFormat. Its setters compile or check the new
 * value before storing it, so a failed call keeps the previous state. Session owns the engine and
 * the open cursors, keyed by caller-chosen ids. engine() refuses use once the session is lost or
 * closed, and formatsChanged passes the formats to the engine only while it is open.
 */
#include "ocidb/session/session.h"

#include "ocidb/oracle_errors.h"
#include "ocidb/session/cursor.h"
#include "ocidb/session/sql_text.h"

namespace ocidb {

namespace {
using ora::kFormatNotRecognized;
using ora::kInvalidNlsEnvironment;
}  // namespace

SessionNls::SessionNls(const NlsSettings& settings)
    : formats_(settings.formats),
      charset_(settings.charset),
      utf8_(isUtf8Charset(settings.charset)) {
  // A DateFormat that cannot be built throws EngineError; the catch retries with DD-MON-RR.
  try {
    dateFormat_ = std::make_unique<DateFormat>(formats_.dateFormat);
  } catch (const EngineError&) {
    // An unusable NLS_DATE_FORMAT in the environment falls back to the territory's default.
    formats_.dateFormat = "DD-MON-RR";
    dateFormat_ = std::make_unique<DateFormat>(formats_.dateFormat);
  }
}

// The model is compiled before anything is assigned, so a model the DateFormat constructor throws
// on leaves both the compiled format and formats_.dateFormat unchanged.
void SessionNls::setDateFormat(std::string_view model) {
  if (model.empty()) throw EngineError(kFormatNotRecognized, "date format not recognized: empty");
  auto compiled = std::make_unique<DateFormat>(model);
  dateFormat_ = std::move(compiled);
  formats_.dateFormat = std::string(model);
}

// ".," sets decimal '.' and group ','. Digits, signs, "<" and ">" are refused, as are two equal
// characters or a length other than two.
void SessionNls::setNumericCharacters(std::string_view chars) {
  auto bad = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '<' ||
           c == '>';
  };
  if (chars.size() != 2 || chars[0] == chars[1] || bad(chars[0]) || bad(chars[1])) {
    throw EngineError(kInvalidNlsEnvironment,
                      "invalid NLS_NUMERIC_CHARACTERS value \"" + std::string(chars) +
                          "\": two different characters, decimal then group");
  }
  formats_.decimalChar = chars[0];
  formats_.groupChar = chars[1];
}

void SessionNls::setTerritory(std::string_view territory) {
  // Works on a copy, and setDateFormat runs first, so that if it throws, the decimal and group
  // characters stay as they were.
  SessionFormats changed = formats_;
  if (!applyTerritory(territory, changed)) {
    throw EngineError(kInvalidNlsEnvironment,
                      "unknown NLS_TERRITORY \"" + std::string(territory) + "\"");
  }
  setDateFormat(changed.dateFormat);
  formats_.decimalChar = changed.decimalChar;
  formats_.groupChar = changed.groupChar;
}

void SessionNls::setLanguage(std::string_view language) {
  formats_.language = upperName(language);
}

Session::Session(std::unique_ptr<Engine> engine, const NlsSettings& nls,
                 std::string reportedVersion)
    : engine_(std::move(engine)), nls_(nls), reportedVersion_(std::move(reportedVersion)) {
  formatsChanged();
}

Session::~Session() {
  // Statements go before the engine they belong to; the engine's destructor rolls back.
  cursors_.clear();
}

Engine& Session::engine() {
  // A lost connection is reported before a closed one.
  if (lost_) throw EngineError(ora::kNotConnected, "not connected to ORACLE");
  if (closed_) throw EngineError(ora::kNotLoggedOn, "not logged on");
  return *engine_;
}

void Session::formatsChanged() {
  // Does nothing once closed or lost instead of throwing; the constructor calls it once to hand
  // the initial formats to the engine.
  if (!closed_ && !lost_) engine_->setSessionFormats(nls_.formats());
}

void Session::commit() {
  engine().commit();
}
void Session::rollback() {
  engine().rollback();
}

void Session::logoff() {
  if (closed_) return;
  // Commits on close only while the connection is still there. closed_ is set and the cursors are
  // dropped before close(), so the session stays closed even when close() throws.
  bool commitFirst = !lost_;
  closed_ = true;
  cursors_.clear();
  try {
    engine_->close(commitFirst);
  } catch (const EngineError&) {
    // A lost connection has nothing left to close; any other failure is the caller's to see.
    if (commitFirst) throw;
  }
}

std::string Session::versionText() {
  // A non-empty reportedVersion_ wins and needs no live engine.
  if (!reportedVersion_.empty()) return reportedVersion_;
  return engine().versionText();
}

Cursor& Session::openCursor(std::uint64_t id) {
  // The cursor takes the session by reference. Reusing an id replaces, and so destroys, the cursor
  // already stored under it.
  auto cursor = std::make_unique<Cursor>(*this);
  Cursor& result = *cursor;
  cursors_[id] = std::move(cursor);
  return result;
}

Cursor* Session::findCursor(std::uint64_t id) {
  auto found = cursors_.find(id);
  // Returns nullptr for an id that is not open.
  return found == cursors_.end() ? nullptr : found->second.get();
}

void Session::closeCursor(std::uint64_t id) {
  // Erasing an unknown id does nothing.
  cursors_.erase(id);
}

}  // namespace ocidb

// The Oracle session over one engine: NLS text forms, transaction rules (auto-commit off,
// commit at logoff, DDL commits), the reported version text, dbms_output state and the last
// error for oerhms. Owned by the call layer's registry; owns its engine and its cursors.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ocidb/engine.h"
#include "ocidb/session/date_time.h"
#include "ocidb/session/nls.h"

namespace ocidb {

class Cursor;

// The session's decimal and group characters, date format (compiled) and character set.
class SessionNls {
 public:
  explicit SessionNls(const NlsSettings& settings);
  const SessionFormats& formats() const { return formats_; }
  char decimalChar() const { return formats_.decimalChar; }
  const DateFormat& dateFormat() const { return *dateFormat_; }
  const std::string& language() const { return formats_.language; }
  bool utf8() const { return utf8_; }
  const std::string& charset() const { return charset_; }

  void setDateFormat(std::string_view model);         // EngineError 1821 when unknown
  void setNumericCharacters(std::string_view chars);  // EngineError 12705 when invalid
  void setTerritory(std::string_view territory);      // EngineError 12705 when unknown
  void setLanguage(std::string_view language);

 private:
  SessionFormats formats_;
  std::unique_ptr<DateFormat> dateFormat_;
  std::string charset_;
  bool utf8_ = true;
};

class Session {
 public:
  Session(std::unique_ptr<Engine> engine, const NlsSettings& nls, std::string reportedVersion);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Engine& engine();  // EngineError 3114 once the connection is known lost
  SessionNls& nls() { return nls_; }
  void formatsChanged();  // hands the NLS text forms to the engine

  bool autoCommit = false;
  bool outputEnabled = false;
  std::vector<std::string> outputLines;  // dbms_output.put_line while enabled

  void commit();
  void rollback();
  // Normal logoff: commits, then closes the engine. The session is unusable afterwards.
  void logoff();
  // The connection is gone (ora::isConnectionLost): later calls fail with 3114.
  void markLost() { lost_ = true; }
  bool lost() const { return lost_; }

  std::string versionText();

  Cursor& openCursor(std::uint64_t id);
  Cursor* findCursor(std::uint64_t id);
  void closeCursor(std::uint64_t id);
  const std::map<std::uint64_t, std::unique_ptr<Cursor>>& cursors() const { return cursors_; }

  // The last error of a call on the session, for oerhms: its number, its text, and the
  // statement and step it came from when a cursor call failed.
  int lastErrorCode = 0;
  std::string lastErrorText;
  std::string lastErrorStatement;
  ErrorPhase lastErrorPhase = ErrorPhase::Unknown;

 private:
  std::unique_ptr<Engine> engine_;
  SessionNls nls_;
  std::string reportedVersion_;
  bool lost_ = false;
  bool closed_ = false;
  std::map<std::uint64_t, std::unique_ptr<Cursor>> cursors_;
};

}  // namespace ocidb

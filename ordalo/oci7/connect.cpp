/*
 * Connect logs on with olog and then reapplies its remembered date format, auto-commit and
 * server-output settings to the new session. Each setter stores its value first and only reaches
 * the server while connected, so settings made before open take effect at logon. Closing closes
 * every cursor in the list that Cursor::attach and detach maintain, then logs off and clears the
 * cached version, so getVersion asks again after the next logon. Login texts are kept in members
 * and wiped on each new logon and on destruction. Statements that return no rows run through a
 * temporary Cursor.
 */
#include "oci7/connect.h"

#include <cstring>
#include <exception>

#include "oci7/basic_exception.h"
#include "oci7/cursor.h"
#include "oci7/exception.h"
#include "oci7/field.h"
#include "oci7/throw_error.h"

namespace Oci7 {
namespace {

// Buffer size of each of the two text fields that getVersion binds or defines.
constexpr int kVersionTextBytes = 31;
// The error code that sends getVersion from the anonymous block to the fallback query; any other
// error propagates.
constexpr int kBlockCannotRun = 6550;

constexpr char kVersionBlock[] = "BEGIN dbms_utility.db_version(:version, :compatibility); END;";
// The result starts one character before the first dot and ends just before the third dot, so a
// banner holding "9.2.0.1.0" yields "9.2.0". Only rows whose upper-cased banner contains ORACLE
// are read.
constexpr char kVersionFallback[] =
    "SELECT SubStr(banner, InStr(banner,'.')-1,InStr(banner,'.',1,3)-InStr(banner,'.')+1) version "
    "FROM v$version WHERE Upper(banner) LIKE '%ORACLE%'";
constexpr char kServerOutputOn[] = "BEGIN dbms_output.enable; END;";
constexpr char kServerOutputOff[] = "BEGIN dbms_output.disable; END;";

// Login texts (the password, and often the whole connect string) do not linger in freed memory.
void wipe(std::string& text) {
  // Overwrites the bytes in place before clearing, because clear alone leaves the old characters
  // in the string's capacity.
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

// The old text is wiped before the new one is assigned; a null text leaves the member empty.
void remember(std::string& member, const char* text) {
  wipe(member);
  if (text != nullptr) member = text;
}

// The format goes inside a quoted SQL literal: a quote in it is doubled, so it stays text.
std::string dateFormatStatement(const char* format) {
  // Example: the format DD'MM becomes ALTER SESSION SET nls_date_format = 'DD''MM'.
  std::string statement = "ALTER SESSION SET nls_date_format = '";
  for (const char* c = format; *c != '\0'; ++c) {
    statement += *c;
    if (*c == '\'') statement += '\'';
  }
  statement += '\'';
  return statement;
}

}  // namespace

Connect::Connect() : lda{}, hda{}, connected(false), autoCommit(false), serverOutput(false) {}

Connect::~Connect() noexcept(false) {
  // Read before the try, so a close error raised while another exception is already propagating is
  // swallowed instead of escaping a destructor during unwinding.
  const bool unwinding = std::uncaught_exceptions() > 0;
  try {
    if (connected) close(false);
  } catch (...) {
    wipe(user);
    wipe(password);
    wipe(database);
    // Rethrows only when nothing else is in flight, because a second exception leaving a
    // destructor during unwinding calls std::terminate. The texts are wiped on both paths.
    if (!unwinding) throw;
    return;
  }
  wipe(user);
  wipe(password);
  wipe(database);
}

void Connect::open(const char* userText, const char* passwordText, const char* databaseText) {
  // Refused before any member changes, so the live logon's texts and data areas stay intact.
  if (connected) throw Common::BasicException("Connect already opened!");
  remember(user, userText);
  remember(password, passwordText);
  remember(database, databaseText);
  // A new logon may reach another server, so the cached version text is dropped.
  version.clear();
  std::memset(&lda, 0, sizeof lda);
  std::memset(&hda, 0, sizeof hda);
  if (olog(&lda, &hda, user.c_str(), static_cast<int>(user.size()), password.c_str(),
           static_cast<int>(password.size()), database.c_str(), static_cast<int>(database.size()),
           0) != 0) {
    // connected stays false here, so close does nothing and open can be called again.
    throwError(this, ociReturnCode(lda.bytes));
  }
  // Must be set before the settings are reapplied, because each setter only reaches the server
  // when connected.
  connected = true;
  // Copied so that the pointer handed to setDateFormat does not point into the member that
  // setDateFormat may reassign.
  const std::string format = dateFormat;
  setDateFormat(format.c_str());
  setAutoCommit(autoCommit);
  setServerOutput(serverOutput);
}

void Connect::close(bool quiet) {
  if (!connected) return;
  // Each cursor is closed with the same quiet flag but stays in the list, so it can be reopened
  // after a new logon.
  for (std::size_t i = 0; i < cursors.size(); ++i) cursors[i]->close(quiet);
  const int result = ologof(&lda);
  // Cleared before any error is thrown, so the object counts as closed even when ologof fails.
  connected = false;
  version.clear();
  if (result != 0 && !quiet) throwError(this, ociReturnCode(lda.bytes));
}

void Connect::commit() {
  if (connected && ocom(&lda) != 0) throwError(this, ociReturnCode(lda.bytes));
}

void Connect::rollback() {
  if (connected) executeStatement("ROLLBACK");
}

void Connect::setAutoCommit(bool on) {
  autoCommit = on;
  if (!connected) return;
  if ((on ? ocon(&lda) : ocof(&lda)) != 0) throwError(this, ociReturnCode(lda.bytes));
}

void Connect::setServerOutput(bool on) {
  serverOutput = on;
  if (connected) executeStatement(on ? kServerOutputOn : kServerOutputOff, -1);
}

void Connect::setDateFormat(const char* format) {
  // A null format is handled as the empty format.
  if (format == nullptr) format = "";
  if (connected) {
    const std::string statement = dateFormatStatement(format);
    try {
      executeStatement(statement.c_str(), -1);
    } catch (const Exception&) {
      // The format is the session's business; a refused one leaves the server's own.
    }
  }
  // The format is remembered even when the server refused it. The comparison skips an assignment
  // when format already is the member's text.
  if (dateFormat != format) dateFormat = format;
}

const std::string& Connect::getVersion() {
  // The cache lasts until close or open clears it.
  if (!version.empty()) return version;
  Field versionField(Field::kString, kVersionTextBytes, Field::kOrdinaryColumn);
  Field compatibilityField(Field::kString, kVersionTextBytes, Field::kOrdinaryColumn);
  {
    Cursor cursor(this);
    cursor.open();
    try {
      cursor.parseText(kVersionBlock, -1);
      cursor.bind(&versionField, ":version");
      cursor.bind(&compatibilityField, ":compatibility");
      cursor.execute();
    } catch (const Exception& error) {
      if (error.getCode() != kBlockCannotRun) throw;
      // The same open cursor is reparsed. Only the version field is defined, so the compatibility
      // field is not filled on this path.
      cursor.parseText(kVersionFallback, -1);
      cursor.define(&versionField, 1);
      cursor.execute();
      // The result of fetch is not checked.
      cursor.fetch();
    }
  }
  version = versionField.asString();
  return version;
}

void Connect::executeStatement(const char* statement, int length) {
  // The temporary cursor attaches to this connection and is closed and detached when it goes out
  // of scope, including when a call throws.
  Cursor cursor(this);
  cursor.open();
  cursor.parseText(statement, length);
  cursor.execute();
}

}  // namespace Oci7

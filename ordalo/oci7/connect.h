// Oci7::Connect: one logon to the database through the OCI7 call set, with its session settings
// (auto-commit, server output, date format) remembered across logons and the server version
// cached per logon. It must outlive every cursor attached to it. Oracle errors are thrown as
// Oci7::Exception, misuse as Common::BasicException.
#pragma once

#include <string>
#include <vector>

#include "oci7/object.h"
#include "ocidb/oci_calls.h"

namespace Oci7 {

class Cursor;

class Connect : public Object {
 public:
  Connect();
  Connect(const Connect&) = delete;
  Connect& operator=(const Connect&) = delete;
  // Logs off (not quietly) when connected; that error is dropped while another exception is
  // propagating.
  ~Connect() noexcept(false) override;

  // Logs on. Each text may be null; the whole connect string may be passed as `user`.
  void open(const char* user, const char* password = nullptr, const char* database = nullptr);
  // Closes every attached cursor and logs off; nothing when not connected.
  void close(bool quiet) override;
  void commit();
  // Rolls back the open transaction; nothing when not connected.
  void rollback();
  void setAutoCommit(bool on);
  void setServerOutput(bool on);
  // Sets the session's date format (errors from the server are dropped) and remembers it.
  void setDateFormat(const char* format);
  // The server version text, asked once per logon.
  const std::string& getVersion();
  // Runs one statement that returns no rows; `length` -1 means up to the terminating zero.
  void executeStatement(const char* statement, int length = -1);

  bool isConnected() const { return connected; }
  bool getAutoCommit() const { return autoCommit; }
  bool getServerOutput() const { return serverOutput; }
  const std::string& getDateFormat() const { return dateFormat; }
  const std::vector<Cursor*>& getCursors() const { return cursors; }

 protected:
  std::vector<Cursor*> cursors;
  std::string user;
  std::string password;
  std::string database;
  OciLda lda;
  OciHda hda;
  bool connected;
  bool autoCommit;
  bool serverOutput;
  std::string dateFormat;
  std::string version;

 private:
  friend class Cursor;
  friend void throwError(Connect* connection, int returnCode);
};

}  // namespace Oci7

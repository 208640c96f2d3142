// The layer's exception types: codes, owned texts, and the ways callers catch them.
#include "oci7/exception.h"

#include <gtest/gtest.h>

#include <string>

#include "oci7/basic_exception.h"
#include "oci7/object.h"

namespace {

TEST(Exceptions, TextsAreOwnedCopies) {
  std::string text = "ORA-00942: table or view does not exist";
  Common::BasicException original(942, text.c_str());
  // Changing the source after construction must not show in the exception, which proves it copied
  // the text.
  text[0] = 'X';
  Common::BasicException copy(original);
  // Starts with another text, so the assignment below must replace both code and text.
  Common::BasicException assigned("other");
  assigned = original;
  for (const Common::BasicException* e : {&original, &copy, &assigned}) {
    EXPECT_EQ(e->getCode(), 942);
    EXPECT_STREQ(e->getMessage(), "ORA-00942: table or view does not exist");
  }
  // Distinct pointers show that each copy holds its own text rather than sharing the original's.
  EXPECT_NE(copy.getMessage(), original.getMessage());
}

TEST(Exceptions, MissingTextReadsEmpty) {
  Common::BasicException usage(nullptr);
  EXPECT_EQ(usage.getCode(), 0);
  EXPECT_FALSE(usage.hasMessage());
  EXPECT_STREQ(usage.getMessage(), "");
  Common::BasicException copy(usage);
  EXPECT_STREQ(copy.getMessage(), "");
  // An Oracle error built without text also reads as empty.
  Oci7::Exception oracle(1403, nullptr);
  EXPECT_STREQ(oracle.getMessage(), "");
}

TEST(Exceptions, OracleErrorIsCaughtAsEachBase) {
  auto raise = [] { throw Oci7::Exception(3113, "end-of-file on communication channel"); };
  try {
    raise();
  } catch (const Oci7::Exception& e) {
    EXPECT_EQ(e.getCode(), 3113);
  }
  try {
    raise();
  } catch (const Common::BasicException& e) {
    EXPECT_EQ(e.getCode(), 3113);
    EXPECT_STREQ(e.getMessage(), "end-of-file on communication channel");
  }
  try {
    raise();
  } catch (const Oci7::Object& o) {
    // Catching through the Object base keeps the dynamic type, so the cast back succeeds.
    EXPECT_NE(dynamic_cast<const Oci7::Exception*>(&o), nullptr);
  }
  // A usage error is not an Oracle error.
  EXPECT_THROW(
      {
        try {
          // A plain BasicException must pass the Oci7::Exception handler untouched and reach
          // EXPECT_THROW as the base type.
          throw Common::BasicException("Cursor already opened!");
        } catch (const Oci7::Exception&) {
          FAIL() << "usage error caught as Oracle error";
        }
      },
      Common::BasicException);
}

}  // namespace

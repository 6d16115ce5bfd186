/*
 * Checks the display text of each ChunkedCredentialStoreError factory, and the accessors that
 * expose the error's kind, chunk number and cause. Errors that wrap a CredentialStoreFailure print
 * their own prefix followed by that failure's text.
 */
#include <gtest/gtest.h>

#include "haspel/chunked_credential_store.h"

namespace haspel {
namespace {

using Error = ChunkedCredentialStoreError;

// Some cases wrap a CredentialStoreFailure; others, such as invalid Base64 or bad metadata, carry
// only a detail string.
TEST(ChunkedCredentialStoreErrorTest, DisplayTexts) {
  const auto missing = CredentialStoreFailure::no_entry();
  const auto locked = CredentialStoreFailure::no_storage_access("Cannot autolaunch D-Bus without X11 $DISPLAY");
  const std::pair<Error, std::string> cases[] = {
      {Error::invalid_chunk_size(), "chunk size must be greater than zero"},
      {Error::invalid_stale_chunk_cleanup_count(), "stale chunk cleanup count must be greater than zero"},
      {Error::entry_open(CredentialStoreFailure::too_long("user", 513)),
       "keyring entry could not be opened: Attribute 'user' is longer than platform limit of 513 chars"},
      {Error::metadata_read(locked),
       "keyring metadata could not be read: Couldn't access platform secure storage: Cannot autolaunch D-Bus "
       "without X11 $DISPLAY"},
      {Error::metadata_invalid("missing field `chunks`"), "keyring metadata is invalid: missing field `chunks`"},
      {Error::unsupported_metadata_version(2), "keyring metadata version is unsupported: 2"},
      {Error::chunk_read(3, missing), "keyring chunk 3 could not be read: No matching entry found in secure storage"},
      {Error::invalid_base64("invalid input length"), "keyring data is not valid Base64: invalid input length"},
      {Error::data_deserialize("EOF while parsing a value at line 1 column 0"),
       "keyring data could not be deserialized: EOF while parsing a value at line 1 column 0"},
      {Error::entry_delete(CredentialStoreFailure::platform_failure("Object does not exist")),
       "keyring entry could not be removed: Platform secure storage failure: Object does not exist"},
      {Error::chunk_write(0, CredentialStoreFailure::bad_encoding()),
       "keyring chunk 0 could not be saved: Data is not UTF-8 encoded"},
      {Error::data_serialize("invalid UTF-8 in a string"),
       "keyring data could not be serialized: invalid UTF-8 in a string"},
      {Error::metadata_serialize("x"), "keyring metadata could not be serialized: x"},
      {Error::metadata_write(locked),
       "keyring metadata could not be saved: Couldn't access platform secure storage: Cannot autolaunch D-Bus "
       "without X11 $DISPLAY"},
  };
  // Only to_string() is compared here; the structured accessors are checked below.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);

  // The chunk number given to the factory is returned by number().
  const Error read = Error::chunk_read(7, missing);
  EXPECT_EQ(read.kind(), Error::Kind::ChunkRead);
  EXPECT_EQ(read.number(), 7u);
  ASSERT_TRUE(read.cause().has_value());
  // cause() returns the wrapped failure, so a caller can tell a missing chunk from other causes
  // through not_found().
  EXPECT_TRUE(read.cause()->not_found());
  // A configuration error such as a zero chunk size has no underlying failure, so cause() is
  // empty.
  EXPECT_FALSE(Error::invalid_chunk_size().cause().has_value());
}

}  // namespace
}  // namespace haspel

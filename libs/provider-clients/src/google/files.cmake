tessun_add_provider(google
  SOURCES
    src/google/auth.cpp
    src/google/quota.cpp
  TESTS
    tests/google_auth_test.cpp
    tests/google_quota_test.cpp)

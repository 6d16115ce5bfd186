tessun_add_provider(openai
  SOURCES
    src/openai/usage.cpp
  TESTS
    tests/openai_usage_test.cpp)

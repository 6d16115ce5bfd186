tessun_add_provider(openai
  SOURCES
    src/openai/auth.cpp
    src/openai/statistics.cpp
    src/openai/usage.cpp
  TESTS
    tests/openai_auth_test.cpp
    tests/openai_statistics_test.cpp
    tests/openai_usage_test.cpp)

# The sign-in tests that listen on the fixed port 1455 run in an executable
# of their own, one at a time across the whole test run, and each while it
# holds the machine's lock of the port (tests/support/with_port_lock.py),
# against the same tests of other runs on the same network.
if(METERLO_BUILD_TESTS)
  add_executable(tessun_openai_port_tests tests/openai_auth_loopback_test.cpp)
  target_link_libraries(tessun_openai_port_tests PRIVATE tessun_openai meterlo_test_support GTest::gtest_main)
  set_target_properties(tessun_openai_port_tests PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/python3;${PROJECT_SOURCE_DIR}/tests/support/with_port_lock.py;1455")
  gtest_discover_tests(tessun_openai_port_tests DISCOVERY_TIMEOUT 30 PROPERTIES RESOURCE_LOCK port_1455)
endif()

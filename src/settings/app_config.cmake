# The data folder's paths and app-config.yaml.
add_library(meterlo_app_config STATIC paths.cpp app_config.cpp)
target_include_directories(meterlo_app_config PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(meterlo_app_config PUBLIC meterlo_common PRIVATE yaml-cpp)

if(METERLO_BUILD_TESTS)
  add_executable(meterlo_app_config_tests tests/paths_test.cpp tests/app_config_test.cpp
                                          tests/app_config_stream_test.cpp)
  target_link_libraries(meterlo_app_config_tests PRIVATE meterlo_app_config meterlo_test_support GTest::gtest_main)
  gtest_discover_tests(meterlo_app_config_tests DISCOVERY_TIMEOUT 30)

  # Replaces the global operator new to fail allocations on purpose, so it
  # is an executable of its own.
  add_executable(meterlo_app_config_allocation_tests tests/app_config_allocation_test.cpp)
  target_link_libraries(meterlo_app_config_allocation_tests PRIVATE meterlo_app_config GTest::gtest_main)
  gtest_discover_tests(meterlo_app_config_allocation_tests DISCOVERY_TIMEOUT 30)
endif()

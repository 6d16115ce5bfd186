add_library(meterlo_settings_store STATIC settings_store.cpp)
target_include_directories(meterlo_settings_store PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(meterlo_settings_store
  PUBLIC meterlo_settings_model meterlo_app_config meterlo_app_core tessun_core meterlo_common)

if(METERLO_BUILD_TESTS)
  add_executable(meterlo_settings_store_tests tests/settings_store_test.cpp)
  target_link_libraries(meterlo_settings_store_tests PRIVATE meterlo_settings_store meterlo_test_files GTest::gtest_main)
  gtest_discover_tests(meterlo_settings_store_tests DISCOVERY_TIMEOUT 30)
endif()

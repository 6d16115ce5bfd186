# The Settings record: its fields, defaults, JSON readers and writers, and the
# default UI language.
add_library(meterlo_settings_model STATIC
  settings.cpp
  settings_text_reader.cpp
  settings_value_reader.cpp
  settings_writer.cpp
  default_language.cpp)
target_include_directories(meterlo_settings_model PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(meterlo_settings_model
  PUBLIC tessun_core meterlo_common nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::GLIB)

if(METERLO_BUILD_TESTS)
  add_executable(meterlo_settings_model_tests
    tests/settings_default_language_test.cpp
    tests/settings_model_test.cpp
    tests/settings_provider_kind_test.cpp
    tests/settings_reader_test.cpp
    tests/settings_text_reader_test.cpp
    tests/settings_writer_test.cpp)
  target_link_libraries(meterlo_settings_model_tests PRIVATE meterlo_settings_model GTest::gtest_main)
  gtest_discover_tests(meterlo_settings_model_tests DISCOVERY_TIMEOUT 30)
endif()

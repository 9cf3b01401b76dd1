# The setup program's pure rules (text catalogue, version names, path rules) build on
# every platform: the Windows program links them, and so do the native unit tests.
add_library(vtsetup_rules STATIC
  ${CMAKE_CURRENT_LIST_DIR}/InstallTexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdditionalFunctionsRules.cpp)
target_include_directories(vtsetup_rules PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The engine's error codes only (a header of constants): the page words their causes.
target_include_directories(vtsetup_rules PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../extract/core)
vt_target_warnings(vtsetup_rules)

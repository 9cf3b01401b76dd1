# The sample product's programs: VanTorel.exe, Uninstall.exe, Update.exe, Help.exe and the
# icon library VTIcons.dll, built with the setup program's toolchain. They land together
# in VT_PRODUCT_BIN_DIR, from where the payload step takes them.
set(VT_PRODUCT_SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/product)
set(VT_PRODUCT_BIN_DIR ${CMAKE_BINARY_DIR}/resources/product-bin)
set(VT_PRODUCT_ICONS
  ${VT_PRODUCT_SOURCE_DIR}/icons/vantorel.ico
  ${VT_PRODUCT_SOURCE_DIR}/icons/project.ico
  ${VT_PRODUCT_SOURCE_DIR}/icons/folder.ico)

add_library(vt_product_common STATIC
  ${VT_PRODUCT_SOURCE_DIR}/ProductCommon.cpp
  ${VT_PRODUCT_SOURCE_DIR}/ProductShell.cpp)
# The handle owners and the library search rules come from win32/, as for the setup
# program. The programs run from the installation folder, where anything with write
# access there could leave a library, so they import only known DLLs (kernel32, user32,
# gdi32, shell32, msvcrt) and narrow the search at start-up; tests/windows holds the
# exact import list of each.
target_include_directories(vt_product_common PUBLIC ${VT_PRODUCT_SOURCE_DIR})
target_link_libraries(vt_product_common PUBLIC vt_win32 shell32 gdi32 user32)
vt_target_warnings(vt_product_common)

set_source_files_properties(${VT_PRODUCT_SOURCE_DIR}/Program.rc PROPERTIES
  OBJECT_DEPENDS "${VT_PRODUCT_SOURCE_DIR}/Program.manifest;${VT_PRODUCT_SOURCE_DIR}/icons/vantorel.ico")
set_source_files_properties(${VT_PRODUCT_SOURCE_DIR}/VTIcons.rc PROPERTIES OBJECT_DEPENDS "${VT_PRODUCT_ICONS}")

# vt_product_program(<target> <file name without .exe> <VT_PROGRAM_* switch>)
function(vt_product_program target name switch)
  # Resource scripts get no C++ warning flags, so each one builds as its own object library.
  add_library(${target}_resources OBJECT ${VT_PRODUCT_SOURCE_DIR}/Program.rc)
  target_compile_definitions(${target}_resources PRIVATE ${switch})
  add_executable(${target} WIN32 ${VT_PRODUCT_SOURCE_DIR}/${name}.cpp $<TARGET_OBJECTS:${target}_resources>)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${VT_PRODUCT_BIN_DIR})
  target_link_libraries(${target} PRIVATE vt_product_common)
  # Shipped without symbols, as a release is.
  target_link_options(${target} PRIVATE -municode -s)
  vt_target_warnings(${target})
endfunction()

vt_product_program(vt_product_main VanTorel VT_PROGRAM_MAIN)
vt_product_program(vt_product_uninstall Uninstall VT_PROGRAM_UNINSTALL)
vt_product_program(vt_product_update Update VT_PROGRAM_UPDATE)
vt_product_program(vt_product_help Help VT_PROGRAM_HELP)

# Resources only: no code, no runtime, no entry point (an entry address of 0 tells the
# loader there is nothing to call). The shell reads the icons without running anything.
add_library(vt_product_icons MODULE ${VT_PRODUCT_SOURCE_DIR}/VTIcons.rc)
set_target_properties(vt_product_icons PROPERTIES
  OUTPUT_NAME VTIcons PREFIX "" SUFFIX ".dll" LINKER_LANGUAGE C
  LIBRARY_OUTPUT_DIRECTORY ${VT_PRODUCT_BIN_DIR})
target_link_options(vt_product_icons PRIVATE -nostdlib -Wl,--entry=0)

# Where each built program goes in the product tree, as "path under the top folder=file".
set(VT_PRODUCT_PROGRAMS
  "VanTorel.exe=$<TARGET_FILE:vt_product_main>"
  "Uninstall.exe=$<TARGET_FILE:vt_product_uninstall>"
  "Update.exe=$<TARGET_FILE:vt_product_update>"
  "Help.exe=$<TARGET_FILE:vt_product_help>"
  "VTIcons.dll=$<TARGET_FILE:vt_product_icons>")
set(VT_PRODUCT_TARGETS vt_product_main vt_product_uninstall vt_product_update vt_product_help vt_product_icons)

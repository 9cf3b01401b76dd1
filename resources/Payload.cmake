# The payload: the product tree zipped and encrypted at build time, linked into the
# setup program as the raw-data resource SOURCE1.
#
# By default the payload is the sample product: the tree in resources/product/Kestrova Van
# Torel with the programs built from tools/product. A release engineer builds the setup
# program from the real product with one setting:
#
#   cmake --preset windows -DVT_PAYLOAD_DIR=/srv/release/VanTorel-5.0 && cmake --build --preset windows
#
# VT_PAYLOAD_DIR is the product folder itself, whose contents become the installation
# folder (its own name does not matter: the archive's top folder is always "Kestrova Van
# Torel"), or a folder that holds nothing but the product folder "Kestrova Van Torel".
# Its files go in byte for byte; the few that Deflate cannot shrink (pictures, archives,
# empty files) are stored, and encrypted like the rest. Empty it again
# (-DVT_PAYLOAD_DIR=) to go back to the sample product.
#
# Every entry gets the time VT_PAYLOAD_TIMESTAMP, so the same tree always lists the same.
#
# Outputs, in <build>/resources/payload:
#   payload.zip           the archive linked into VanTorelSetup and VanTorelSetupTest
#   manifest.tsv          one line per entry, for the end-to-end tests (see make_payload.py)
#   damaged/payload.zip   the same archive with one entry's data broken, linked into
#                         VanTorelSetupDamaged; damaged-entry.txt names the entry
#   stage/                the tree as zipped
#   large/payload.zip     the product with bulk test files (VT_LARGE_PAYLOAD_FILES), linked
#                         into VanTorelSetupLarge for cancelling a run in its middle
set(VT_PAYLOAD_DIR "" CACHE PATH
  "Product folder to build the setup program from; empty: the sample product")
set(VT_PAYLOAD_TIMESTAMP "2026-11-20 12:00:00" CACHE STRING
  "Modification time of every payload entry, YYYY-MM-DD HH:MM:SS with even seconds")

find_program(VT_ZIP_TOOL zip REQUIRED)
find_program(VT_UNZIP_TOOL unzip REQUIRED)

include(${CMAKE_SOURCE_DIR}/tools/product/Product.cmake)

set(VT_PAYLOAD_TOP "Kestrova Van Torel")
set(VT_PAYLOAD_OUT ${CMAKE_BINARY_DIR}/resources/payload)
set(VT_PAYLOAD_ZIP ${VT_PAYLOAD_OUT}/payload.zip)
set(VT_PAYLOAD_MANIFEST ${VT_PAYLOAD_OUT}/manifest.tsv)
set(VT_PAYLOAD_DAMAGED_ZIP ${VT_PAYLOAD_OUT}/damaged/payload.zip)
set(VT_PAYLOAD_DAMAGED_NOTE ${VT_PAYLOAD_OUT}/damaged-entry.txt)
# The main program: large enough that its middle is well inside the Deflate stream, and
# every product has it.
set(VT_PAYLOAD_DAMAGED_ENTRY "VanTorel.exe")

if(VT_PAYLOAD_DIR)
  get_filename_component(vt_payload_source "${VT_PAYLOAD_DIR}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${vt_payload_source}")
    message(FATAL_ERROR "VT_PAYLOAD_DIR: '${VT_PAYLOAD_DIR}' is not a folder")
  endif()
  file(GLOB vt_payload_children LIST_DIRECTORIES true "${vt_payload_source}/*")
  if(vt_payload_children STREQUAL "${vt_payload_source}/${VT_PAYLOAD_TOP}"
     AND IS_DIRECTORY "${vt_payload_source}/${VT_PAYLOAD_TOP}")
    set(vt_payload_source "${vt_payload_source}/${VT_PAYLOAD_TOP}")
  endif()
  if(NOT EXISTS "${vt_payload_source}/${VT_PAYLOAD_DAMAGED_ENTRY}")
    message(FATAL_ERROR "VT_PAYLOAD_DIR: '${vt_payload_source}' has no ${VT_PAYLOAD_DAMAGED_ENTRY}; "
                        "it must be the product folder (or hold only the folder '${VT_PAYLOAD_TOP}')")
  endif()
  message(STATUS "Payload: the product in ${vt_payload_source}")
  set(vt_payload_options --allow-stored-incompressible)
  set(vt_payload_programs)
else()
  set(vt_payload_source "${CMAKE_SOURCE_DIR}/resources/product/${VT_PAYLOAD_TOP}")
  # The sample's texts are kept with LF line ends in the repository; the product ships
  # them the Windows way.
  set(vt_payload_options --windows-text)
  set(vt_payload_programs ${VT_PRODUCT_TARGETS})
  foreach(vt_program IN LISTS VT_PRODUCT_PROGRAMS)
    list(APPEND vt_payload_options --program "${vt_program}")
  endforeach()
endif()
file(GLOB_RECURSE vt_payload_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${vt_payload_source}/*")

# The password reaches the script through a file, so no character in it needs quoting;
# the file changes (and the payload is made again) only when the setting does.
set(VT_PAYLOAD_PASSWORD_FILE ${VT_PAYLOAD_OUT}/password.txt)
file(CONFIGURE OUTPUT ${VT_PAYLOAD_PASSWORD_FILE} CONTENT "@VT_PAYLOAD_PASSWORD@" @ONLY)

add_custom_command(
  OUTPUT ${VT_PAYLOAD_ZIP} ${VT_PAYLOAD_MANIFEST}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/payload/make_payload.py
          --source "${vt_payload_source}" --top "${VT_PAYLOAD_TOP}"
          --stage ${VT_PAYLOAD_OUT}/stage --zip ${VT_PAYLOAD_ZIP} --manifest ${VT_PAYLOAD_MANIFEST}
          --password-file ${VT_PAYLOAD_PASSWORD_FILE} --timestamp "${VT_PAYLOAD_TIMESTAMP}"
          --zip-tool ${VT_ZIP_TOOL} --unzip-tool ${VT_UNZIP_TOOL}
          ${vt_payload_options}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/payload/make_payload.py ${VT_PAYLOAD_PASSWORD_FILE}
          ${vt_payload_files} ${vt_payload_programs}
  COMMENT "Zipping and checking the payload"
  VERBATIM)

add_custom_command(
  OUTPUT ${VT_PAYLOAD_DAMAGED_ZIP} ${VT_PAYLOAD_DAMAGED_NOTE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VT_PAYLOAD_OUT}/damaged
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/payload/damage_zip.py
          ${VT_PAYLOAD_ZIP} ${VT_PAYLOAD_DAMAGED_ZIP}
          --entry "${VT_PAYLOAD_TOP}/${VT_PAYLOAD_DAMAGED_ENTRY}" --note ${VT_PAYLOAD_DAMAGED_NOTE}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/payload/damage_zip.py ${VT_PAYLOAD_ZIP}
  COMMENT "Damaging a copy of the payload for the tests"
  VERBATIM)

# A test payload that takes seconds to extract, for cancelling a run in its middle: the
# same product with VT_LARGE_PAYLOAD_FILES extra text files of 2 MiB each.
set(VT_LARGE_PAYLOAD_FILES 48 CACHE STRING "Extra 2 MiB files in the test-only large payload")
set(VT_PAYLOAD_LARGE_ZIP ${VT_PAYLOAD_OUT}/large/payload.zip)
add_custom_command(
  OUTPUT ${VT_PAYLOAD_LARGE_ZIP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/payload/make_payload.py
          --source "${vt_payload_source}" --top "${VT_PAYLOAD_TOP}"
          --stage ${VT_PAYLOAD_OUT}/large-stage --zip ${VT_PAYLOAD_LARGE_ZIP}
          --manifest ${VT_PAYLOAD_OUT}/large/manifest.tsv
          --password-file ${VT_PAYLOAD_PASSWORD_FILE} --timestamp "${VT_PAYLOAD_TIMESTAMP}"
          --zip-tool ${VT_ZIP_TOOL} --unzip-tool ${VT_UNZIP_TOOL}
          --filler "${VT_LARGE_PAYLOAD_FILES}:2097152"
          ${vt_payload_options}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/payload/make_payload.py ${VT_PAYLOAD_PASSWORD_FILE}
          ${vt_payload_files} ${vt_payload_programs}
  COMMENT "Zipping the large test payload"
  VERBATIM)
add_custom_target(vtsetup_payload_large_archive DEPENDS ${VT_PAYLOAD_LARGE_ZIP})

add_custom_target(vtsetup_payload_archives
  DEPENDS ${VT_PAYLOAD_ZIP} ${VT_PAYLOAD_MANIFEST} ${VT_PAYLOAD_DAMAGED_ZIP} ${VT_PAYLOAD_DAMAGED_NOTE})

# One resource script, two archives: each object library finds its own payload.zip on its
# include path. A changed archive recompiles the script, and the programs relink.
set(VT_PAYLOAD_RC ${CMAKE_SOURCE_DIR}/resources/payload.rc)
set_source_files_properties(${VT_PAYLOAD_RC} PROPERTIES
  OBJECT_DEPENDS "${VT_PAYLOAD_ZIP};${VT_PAYLOAD_DAMAGED_ZIP};${VT_PAYLOAD_LARGE_ZIP}")
add_library(vtsetup_payload OBJECT ${VT_PAYLOAD_RC})
target_include_directories(vtsetup_payload PRIVATE ${VT_PAYLOAD_OUT})
add_dependencies(vtsetup_payload vtsetup_payload_archives)
add_library(vtsetup_payload_damaged OBJECT ${VT_PAYLOAD_RC})
target_include_directories(vtsetup_payload_damaged PRIVATE ${VT_PAYLOAD_OUT}/damaged)
add_dependencies(vtsetup_payload_damaged vtsetup_payload_archives)
add_library(vtsetup_payload_large OBJECT ${VT_PAYLOAD_RC})
target_include_directories(vtsetup_payload_large PRIVATE ${VT_PAYLOAD_OUT}/large)
add_dependencies(vtsetup_payload_large vtsetup_payload_large_archive)

# vt_delay_import_library(<variable> <library.dll> <procedure>:<argument bytes> ...): makes
# an import library that loads <library.dll> at the first call of one of the procedures
# instead of before the program's first instruction, and sets <variable> to its path. The
# library is then loaded by name after wWinMain has narrowed the library search
# (win32/SystemLibrary.h), and its start-up code runs only then. Linking fails for a procedure
# not named here, so the list grows on purpose.
function(vt_delay_import_library variable library)
  get_filename_component(stem ${library} NAME_WE)
  string(TOLOWER ${stem} stem)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/delay/${stem}.def)
  set(archive ${CMAKE_CURRENT_BINARY_DIR}/delay/lib${stem}_delay.a)
  set(lines "LIBRARY ${library}\nEXPORTS\n")
  foreach(entry ${ARGN})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 procedure)
    list(GET parts 1 bytes)
    # 32-bit stdcall names carry their argument bytes; 64-bit names are plain.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      string(APPEND lines "  ${procedure}@${bytes}\n")
    else()
      string(APPEND lines "  ${procedure}\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${def} CONTENT "${lines}" @ONLY)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${def} --output-delaylib ${archive}
    DEPENDS ${def}
    COMMENT "Delay-import library for ${library}")
  add_custom_target(vt_delay_${stem} DEPENDS ${archive})
  set(${variable} ${archive} PARENT_SCOPE)
  set(${variable}_TARGET vt_delay_${stem} PARENT_SCOPE)
endfunction()

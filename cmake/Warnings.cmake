# Our own targets compile with every useful warning, and warnings fail the build.
# Third-party code (system headers, libbzip2 sources) is not given these flags.
function(vt_target_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
    -Wimplicit-fallthrough -Werror)
endfunction()

# Warnings for the project's own targets; third-party code (BLAKE3) gets none of these.
function(vok_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
        -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
        $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
        $<$<CXX_COMPILER_ID:Clang>:-Wshadow-uncaptured-local>)
    if(VOK_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

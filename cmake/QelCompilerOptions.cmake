# Warnings and code-generation flags shared by the library, its tools and tests.

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
                    # Designated initialisers leave the members they do not name at their defaults.
                    -Wno-missing-field-initializers)

# Faults translated into exceptions unwind through the frames that raised them:
# every frame between the faulting instruction and the catch block must carry
# unwind tables for non-call instructions.
add_compile_options(-fnon-call-exceptions -fasynchronous-unwind-tables)

function(qel_library_options target)
  # GCC emits STB_GNU_UNIQUE for some inline and template statics, and a
  # module holding such a symbol never leaves the process at dlclose.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()

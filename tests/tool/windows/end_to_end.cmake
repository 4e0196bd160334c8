# qel.exe as a person runs it under Wine, next to the host's own tools:
#   cmake -DWINE=... -DWINE_PREFIX=... -DTOOL=qel.exe -DSAMPLES=examples/plugins -DWORK_DIR=... -P end_to_end.cmake
# info names the tool's own process, plugins loads the sample DLLs (one
# with a dependency only its --dll-dir holds), md5 prints what md5sum prints,
# and encrypt and decrypt give back every byte. (The tool suite runs the
# rest under Wine; these need the host's own md5sum.)
set(ENV{WINEPREFIX} ${WINE_PREFIX})
set(ENV{WINEDEBUG} -all)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Runs qel.exe; OUT, ERRORS and STATUS receive its standard output, its
# standard error and its exit status.
function(qel out errors status)
  execute_process(COMMAND ${WINE} ${TOOL} ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE result)
  # Wine's own line when the end of the process cuts a thread off in a
  # request to its server (no Windows prints it).
  string(REGEX REPLACE "(^|\n)wine client error:[^\n]*\n" "\\1" error "${error}")
  set(${out} "${output}" PARENT_SCOPE)
  set(${errors} "${error}" PARENT_SCOPE)
  set(${status} "${result}" PARENT_SCOPE)
endfunction()

# Runs qel.exe where it must succeed: exit status 0 and nothing on standard error.
function(qel_succeeds out)
  qel(output errors status ${ARGN})
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "qel ${ARGN}: exit status ${status}, standard error:\n${errors}\noutput:\n${output}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

function(expect_match text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: '${pattern}' not found in:\n${text}")
  endif()
endfunction()

# The Windows form of a host path: Wine's drive Z: is the host's root.
function(windows_path path result)
  string(REPLACE "/" "\\" windows "Z:${path}")
  set(${result} "${windows}" PARENT_SCOPE)
endfunction()

# info: the tool's own executable, a process id and a run id that ends with it.
qel_succeeds(info info)
expect_match("${info}" "executable: +Z:\\\\[^\n]*\\\\qel\\.exe\n" "qel info")
if(NOT info MATCHES "process id: +([0-9]+)\n")
  message(FATAL_ERROR "qel info: no process id in:\n${info}")
endif()
set(pid ${CMAKE_MATCH_1})
expect_match("${info}" "run id: +[0-9]+-${pid}\n" "qel info")
expect_match("${info}" "compiler: +GCC compiler version: " "qel info")

# plugins: both samples load, initialise in priority order and unload; the
# terrain sample's dependency is found through the added directory.
windows_path(${SAMPLES}/modules modules)
windows_path(${SAMPLES}/lib libraries)
qel_succeeds(plugins plugins ${modules} --dll-dir ${libraries})
foreach(expected "  loaded QelSampleGreeter.dll in " "  loaded QelSampleTerrain.dll in "
                 "  1. QelSampleGreeter.dll \\(priority 10\\)" "  2. QelSampleTerrain.dll \\(priority 5\\)")
  expect_match("${plugins}" "${expected}" "qel plugins")
endforeach()
qel(plugins errors status plugins ${modules})
expect_match("${plugins}" "  failed QelSampleTerrain.dll: " "qel plugins without the dependency's folder")
expect_match("${errors}" "1 module\\(s\\) failed to load" "qel plugins without the dependency's folder")
if(status EQUAL 0)
  message(FATAL_ERROR "qel plugins without the dependency's folder: exit status 0")
endif()

# md5: the line md5sum prints, "digest  name" with the same lower-case
# digest, for an empty file, a short text, a file of every byte value many
# times over and a name beyond the ANSI code page.
string(RANDOM LENGTH 4096 ALPHABET "0123456789abcdef" noise)
file(WRITE ${WORK_DIR}/empty.bin "")
file(WRITE ${WORK_DIR}/text.txt "The quick brown fox jumps over the lazy dog\n")
set(bytes "")
foreach(round RANGE 63)
  string(APPEND bytes "${noise}")
endforeach()
file(WRITE ${WORK_DIR}/large.bin "${bytes}")
set(cjk "点云 café.txt")
file(WRITE "${WORK_DIR}/${cjk}" "points\n")
foreach(name empty.bin text.txt large.bin "${cjk}")
  windows_path("${WORK_DIR}/${name}" file)
  qel_succeeds(line md5 "${file}")
  execute_process(COMMAND md5sum "${WORK_DIR}/${name}" OUTPUT_VARIABLE reference)
  string(SUBSTRING "${reference}" 0 32 reference)
  if(NOT reference MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "md5sum ${name} gave no digest")
  endif()
  if(NOT line STREQUAL "${reference}  ${file}\n")
    message(FATAL_ERROR "qel md5 ${name}: '${line}', md5sum gave ${reference}")
  endif()
endforeach()

# encrypt and decrypt: a round trip gives every byte back, and the
# ciphertext is no copy of the plaintext.
file(WRITE ${WORK_DIR}/key.txt "0123456789abcdef\n")
windows_path(${WORK_DIR}/key.txt key)
windows_path(${WORK_DIR}/large.bin plain)
windows_path(${WORK_DIR}/large.enc encrypted)
windows_path(${WORK_DIR}/large.back back)
set(iv 00112233445566778899aabbccddeeff)
qel_succeeds(ignored encrypt --key-file ${key} --iv ${iv} ${plain} ${encrypted})
qel_succeeds(ignored decrypt --key-file ${key} --iv ${iv} ${encrypted} ${back})
file(SHA256 ${WORK_DIR}/large.bin original)
file(SHA256 ${WORK_DIR}/large.enc ciphertext)
file(SHA256 ${WORK_DIR}/large.back roundTrip)
if(NOT roundTrip STREQUAL original OR ciphertext STREQUAL original)
  message(FATAL_ERROR "qel encrypt and decrypt: the round trip changed the file")
endif()
message(STATUS "qel.exe info, plugins, md5 and encrypt/decrypt as expected under Wine")

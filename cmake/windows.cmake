# What the Windows build adds to the shared tree (included when the target system is Windows):
# Windows 10 APIs, Winsock for Asio, CNG for MD5, WinHTTP for the user's proxy settings, and the
# application manifest in every executable.
enable_language(RC)
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
set(NORVU_WIN_LIBS ws2_32 mswsock bcrypt winhttp)
set(NORVU_WIN_MANIFEST_RC ${CMAKE_SOURCE_DIR}/app/norvu-collector.rc)
set_source_files_properties(${NORVU_WIN_MANIFEST_RC} PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/app/norvu-collector.manifest)

# Every executable carries the manifest: the tests must see the same UTF-8 code page as the program.
function(norvu_windows_executable target)
  target_sources(${target} PRIVATE ${NORVU_WIN_MANIFEST_RC})
  norvu_check_imports(${target})
endfunction()

# The program ships as one file: fail the build when it would need a DLL that Windows lacks.
find_program(NORVU_OBJDUMP ${NORVU_MINGW_TRIPLE}-objdump REQUIRED)
function(norvu_check_imports target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${NORVU_OBJDUMP} -DEXE=$<TARGET_FILE:${target}>
            -P ${CMAKE_SOURCE_DIR}/cmake/check_imports.cmake
    VERBATIM)
endfunction()

# The program alone carries its icon and version resource (app/norvu-collector-info.rc), and ships
# stripped: its symbols stay beside it as norvu-collector.debug, linked by name for crash analysis.
find_program(NORVU_OBJCOPY ${NORVU_MINGW_TRIPLE}-objcopy REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(norvu_windows_program_info target)
  set(ico ${CMAKE_BINARY_DIR}/generated/norvu-collector.ico)
  add_custom_command(OUTPUT ${ico}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/draw_icon.py ${ico}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/draw_icon.py
    COMMENT "Drawing the program's icon")
  set(rc ${CMAKE_SOURCE_DIR}/app/norvu-collector-info.rc)
  set_source_files_properties(${rc} PROPERTIES
    OBJECT_DEPENDS "${ico};${CMAKE_BINARY_DIR}/generated/version_info.h")
  target_sources(${target} PRIVATE ${rc} ${ico})
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  add_dependencies(${target} norvu_version)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${NORVU_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${target}.debug
    COMMAND ${NORVU_OBJCOPY} --strip-all --add-gnu-debuglink=${target}.debug $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# CRoaring comes from a prefix of its own (scripts/windows-roaring), outside the toolchain's search
# roots: point find_package at it.
if(NOT roaring_DIR AND DEFINED ENV{NORVU_WIN_ROARING})
  set(roaring_DIR $ENV{NORVU_WIN_ROARING}/lib/cmake/roaring CACHE PATH "CRoaring's CMake package")
endif()

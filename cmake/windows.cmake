# What the Windows build adds to the shared tree (included when the target system is Windows):
# Windows 10 APIs, Winsock for Asio, CNG for MD5, and the application manifest in every executable.
enable_language(RC)
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
set(NORVU_WIN_LIBS ws2_32 mswsock bcrypt)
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

# Fails the build on a thread_local variable that is not of a fundamental or pointer type. On MinGW-w64
# GCC the storage of a thread_local is freed before its destructor runs at thread exit (GCC bug
# 80816), so a thread_local with a destructor crashes a Windows program when a thread ends. Per-thread
# resources belong to the thread's owner (the worker, the loop), which closes them while it still runs.
# Usage: cmake -DROOT=<source dir> -DSTAMP=<file> -P check_thread_local.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.cpp ${ROOT}/*.h)
list(FILTER sources EXCLUDE REGEX "^(build|node_modules|web)/")
set(trivial "(bool|char|signed|unsigned|short|int|long|float|double|size_t|u?int[0-9]+_t|std::u?int[0-9]+_t|std::size_t)")
set(bad "")
foreach(f ${sources})
  file(STRINGS ${ROOT}/${f} lines REGEX "thread_local")
  foreach(line ${lines})
    string(REGEX REPLACE "//.*" "" code "${line}")
    if(NOT code MATCHES "thread_local")
      continue()
    endif()
    # Allowed: fundamental types, and pointers of any type (a pointer has no destructor).
    if(code MATCHES "thread_local +(static +)?(const +|constinit +)*${trivial}( +${trivial})* +[A-Za-z_]" OR
       code MATCHES "thread_local +(static +)?(const +|constinit +)*[A-Za-z_:<>, ]+\\* *(const +)?[A-Za-z_]")
      continue()
    endif()
    string(STRIP "${line}" line)
    string(APPEND bad "  ${f}: ${line}\n")
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "thread_local with a type that may have a destructor (MinGW frees its storage "
    "before the destructor runs; let the thread's owner hold the resource):\n${bad}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()

# Fails when a file includes a header from a folder its own folder may not use. The rule lives in one
# place, the folder table of HACKING.md ("folder | holds | may use"), and this script reads it from
# there, so the table a newcomer reads is the rule the tests hold the tree to. The build alone cannot
# keep the layers: every library has the source root on its include path and so can reach any folder.
#
# A folder may use what its row names and, in turn, whatever those folders may use. A cell holds
# "—" (nothing), "anything", or a comma list of folders and "a … b" runs (the rows from a to b).
# A unit test beside its code (x_test.cpp) may use, besides, the test helpers (testing/) and the
# fakes (tools/). Includes whose first path part is no folder of the table (libraries) are not rules'
# business. Usage: cmake -DROOT=<source dir> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)

function(fail_table msg)
  message(FATAL_ERROR "${ROOT}/HACKING.md, folder table: ${msg}")
endfunction()

# ---- the table -------------------------------------------------------------------------------------

file(STRINGS ${ROOT}/HACKING.md rows ENCODING UTF-8 REGEX "^\\| `[a-z]+/` \\|")
set(folders "")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^\\| `([a-z]+)/` \\|.*\\| ([^|]*[^ |]) *\\|$")
    fail_table("cannot read the row: ${row}")
  endif()
  list(APPEND folders ${CMAKE_MATCH_1})
  set(cell_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(NOT folders)
  fail_table("no rows found")
endif()

# Rows come lowest layer first, so every folder a row names already has its closure.
foreach(f IN LISTS folders)
  set(cell "${cell_${f}}")
  set(uses "")
  if(cell STREQUAL "anything")
    set(uses ${folders})
  elseif(NOT cell STREQUAL "—")
    string(REPLACE "`" "" cell "${cell}")
    string(REPLACE "/" "" cell "${cell}")
    string(REPLACE ", " ";" items "${cell}")
    foreach(item IN LISTS items)
      if(item MATCHES "^([a-z]+) … ([a-z]+)$")
        list(FIND folders ${CMAKE_MATCH_1} from)
        list(FIND folders ${CMAKE_MATCH_2} to)
        if(from EQUAL -1 OR to EQUAL -1 OR to LESS from)
          fail_table("${f}/ may use \"${item}\": no such run of rows")
        endif()
        foreach(i RANGE ${from} ${to})
          list(GET folders ${i} u)
          list(APPEND uses ${u})
        endforeach()
      elseif(item MATCHES "^[a-z]+$" AND item IN_LIST folders)
        list(APPEND uses ${item})
      else()
        fail_table("${f}/ may use \"${item}\": not a folder of the table nor a run \"a … b\"")
      endif()
    endforeach()
    foreach(u IN LISTS uses)
      if(NOT u IN_LIST done)
        fail_table("${f}/ may use ${u}/, which is not listed before it")
      endif()
      list(APPEND uses ${uses_${u}})
    endforeach()
  endif()
  list(REMOVE_DUPLICATES uses)
  set(uses_${f} ${uses})
  list(APPEND done ${f})
endforeach()

# ---- the includes ----------------------------------------------------------------------------------

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.cpp ${ROOT}/*.h)
list(FILTER sources EXCLUDE REGEX "^(build|node_modules)/|/node_modules/")
set(bad "")
set(count 0)
foreach(src IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${src}")
  if(NOT folder IN_LIST folders)
    continue()
  endif()
  set(allowed ${folder} ${uses_${folder}})
  set(rule "${folder}/ may use: ${cell_${folder}}")
  if(src MATCHES "_test\\.cpp$")
    list(APPEND allowed testing ${uses_testing} tools)
    string(APPEND rule "; a unit test also testing/ and tools/")
  endif()
  file(STRINGS ${ROOT}/${src} includes ENCODING UTF-8 REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z_]+/")
  foreach(inc IN LISTS includes)
    string(REGEX MATCH "[\"<]([a-z_]+)/[^\">]*" target "${inc}")
    set(used ${CMAKE_MATCH_1})
    if(used IN_LIST folders AND NOT used IN_LIST allowed)
      string(SUBSTRING "${target}" 1 -1 header)
      string(APPEND bad "  ${src} includes \"${header}\": ${rule}\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
endforeach()

if(count GREATER 0)
  message(FATAL_ERROR "${count} include(s) run against the folder table of HACKING.md "
    "(pass the thing in, or move the shared part down):\n${bad}")
endif()
list(LENGTH sources n)
message(STATUS "layers: ${n} files keep the folder table of HACKING.md")

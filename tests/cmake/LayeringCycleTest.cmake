# Run with "cmake -P": the cycle finder behind the configure-time layering check, on small graphs
# whose cycles it must name exactly (or report none).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/TalvenLayering.cmake)

# expect_cycle(<expected> <nodes> <from>to>...): <expected> is "" for an acyclic graph.
function(expect_cycle expected nodes)
  foreach(edge IN LISTS ARGN)
    string(REPLACE ">" ";" pair "${edge}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    list(APPEND talven_edges_${from} ${to})
  endforeach()
  talven_find_cycle(found ${nodes})
  if(NOT found STREQUAL expected)
    message(SEND_ERROR "nodes ${nodes}, edges ${ARGN}: expected \"${expected}\", found \"${found}\"")
  endif()
endfunction()

# A diamond reaches its bottom twice without a cycle.
expect_cycle("" "a;b;c;d" "a>b" "a>c" "b>d" "c>d")
expect_cycle("" "a;b")
# The path leading into a cycle is not part of it.
expect_cycle("base -> render -> base" "main;base;render" "main>base" "base>render" "render>base")
# A cycle that the first nodes do not reach is still found.
expect_cycle("a -> b -> c -> a" "x;y;a;b;c" "x>y" "a>b" "b>c" "c>a")
expect_cycle("a -> a" "a" "a>a")
# Reaching nodes that an earlier walk finished is no cycle.
expect_cycle("" "top;mid;low;side" "top>mid" "mid>low" "side>mid" "side>low")

# talven_reachable follows edges transitively, without the start unless it is on a cycle.
set(talven_edges_p q)
set(talven_edges_q r)
set(talven_edges_r "")
talven_reachable(reached p)
if(NOT reached STREQUAL "q;r")
  message(SEND_ERROR "reachable from p: expected \"q;r\", found \"${reached}\"")
endif()

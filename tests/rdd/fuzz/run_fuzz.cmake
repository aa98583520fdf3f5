# Builds the table-reader fuzz target with clang and runs it for a short time
# over the seed inputs. Arguments: -DCLANGXX= -DLK_ROOT= -DWORK= -DSECONDS=
set(here ${LK_ROOT}/tests/rdd/fuzz)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${here} -B ${WORK}/build -DCMAKE_CXX_COMPILER=${CLANGXX}
                        -DCMAKE_BUILD_TYPE=Debug -DLK_ROOT=${LK_ROOT}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz target failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build -j 4 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzz target failed")
endif()
file(REMOVE_RECURSE ${WORK}/corpus)
file(COPY ${here}/seeds/ DESTINATION ${WORK}/corpus)
execute_process(COMMAND ${WORK}/build/fuzz_tables ${WORK}/corpus -max_total_time=${SECONDS}
                        -timeout=10 -rss_limit_mb=2048 -artifact_prefix=${WORK}/ -print_final_stats=1
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fuzz target found a failing input (kept in ${WORK})")
endif()

# Every build with tests checks that the compiler fused no multiply and add
# in the tool (-ffp-contract=off above), on the build machine's CPU and on
# each cross target.
if(CMAKE_OBJDUMP)
  add_test(NAME the_tool_holds_no_fused_multiply_add
    COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-unfused.sh ${CMAKE_OBJDUMP}
      $<TARGET_FILE:tarnlet>)
else()
  message(WARNING "no objdump: the fused multiply-add check is left out")
endif()

# A cross build checks what the compiler made of the memory barrier in the
# register accessors of the real platform, and runs them under qemu.
set(TARNLET_DMB "dmb[[:space:]]+(ish|sy)")
set(TARNLET_CP15 "mcr[[:space:]]+(p)?15, 0, r[0-9]+, c(r)?7, c(r)?10, [{]?5[}]?")
add_executable(tarnlet_barrier_probe ${PROJECT_SOURCE_DIR}/platform/barrier_probe.cpp)
target_link_libraries(tarnlet_barrier_probe PRIVATE tarnlet_platform_real)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "armv6l")
  # An ARMv6 build runs on every Pi and picks its barrier at start: the CP15
  # operation on ARMv6, dmb from ARMv7 on, each in accessors of its own, and
  # no dmb anywhere else.
  add_test(NAME the_armv6_accessors_carry_the_cp15_barrier
    COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-barriers.sh ${CMAKE_OBJDUMP}
      $<TARGET_FILE:tarnlet> "${TARNLET_CP15}" "dmb" _cp15)
  add_test(NAME the_armv7_accessors_of_the_armv6_build_carry_dmb
    COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-barriers.sh ${CMAKE_OBJDUMP}
      $<TARGET_FILE:tarnlet> "${TARNLET_DMB}|f57ff05f" "mcr" _dmb)
  add_test(NAME an_armv6_cpu_never_reaches_a_dmb
    COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-dmb-confined.sh ${CMAKE_OBJDUMP}
      $<TARGET_FILE:tarnlet>)
  # Debian's armhf libraries are ARMv7 code: an ARMv7 CPU model runs the
  # probe, and the ARMv6 build takes the dmb path there.
  add_test(NAME the_armv6_build_takes_dmb_on_an_armv7_cpu
    COMMAND qemu-arm -cpu cortex-a7 $<TARGET_FILE:tarnlet_barrier_probe>)
  set_tests_properties(the_armv6_build_takes_dmb_on_an_armv7_cpu PROPERTIES
    PASS_REGULAR_EXPRESSION "^dmb 5a\n$")
  # An ARMv6 CPU model needs ARMv6 code throughout: a static build against
  # Debian's armel C library (g++-arm-linux-gnueabi).
  find_program(TARNLET_ARMEL_CXX arm-linux-gnueabi-g++)
  if(TARNLET_ARMEL_CXX)
    add_test(NAME an_armv6_cpu_takes_the_cp15_barrier_and_an_armv7_one_dmb
      COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/armv6-static-probe.sh ${PROJECT_SOURCE_DIR}
        ${CMAKE_BINARY_DIR}/armv6-static)
  else()
    message(WARNING "no arm-linux-gnueabi-g++: the run on an ARMv6 CPU model is left out")
  endif()
else()
  # ARMv7 and ARMv8: dmb, and never the CP15 operation.
  add_test(NAME the_register_accessors_carry_the_memory_barrier_of_this_cpu
    COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-barriers.sh ${CMAKE_OBJDUMP}
      $<TARGET_FILE:tarnlet> "${TARNLET_DMB}" "mcr")
  add_test(NAME the_register_accessors_run_with_dmb COMMAND tarnlet_barrier_probe)
  set_tests_properties(the_register_accessors_run_with_dmb PROPERTIES
    PASS_REGULAR_EXPRESSION "^dmb 5a\n$")
endif()

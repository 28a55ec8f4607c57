# A cross build checks what the compiler made of the memory barrier in the
# two register accessors of the real platform.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(TARNLET_BARRIER "dmb[[:space:]]+(ish|sy)")
  set(TARNLET_NOT_BARRIER "mcr")
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "armv6l")
  # ARMv6 has no DMB: the CP15 c7, c10, 5 operation is its barrier.
  set(TARNLET_BARRIER "mcr[[:space:]]+(p)?15, 0, r[0-9]+, c(r)?7, c(r)?10, [{]?5[}]?")
  set(TARNLET_NOT_BARRIER "dmb")
else()
  set(TARNLET_BARRIER "dmb[[:space:]]+(ish|sy)")
  set(TARNLET_NOT_BARRIER "mcr")
endif()
add_test(NAME the_register_accessors_carry_the_memory_barrier_of_this_cpu
  COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-barriers.sh ${CMAKE_OBJDUMP}
    $<TARGET_FILE:tarnlet> "${TARNLET_BARRIER}" "${TARNLET_NOT_BARRIER}")

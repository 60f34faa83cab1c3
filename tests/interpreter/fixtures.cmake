# Guest programs of the interpreter tests: every case is a label followed by
# the instruction under test and an ending SWI (see fixtures/cases.inc).
quenlo_arm_binary(NAME interp_cases BASE 0x02000000
  SOURCES fixtures/arm_alu.s fixtures/arm_memory.s fixtures/thumb.s)

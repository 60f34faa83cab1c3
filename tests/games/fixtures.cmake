# Cartridges of the game-hook tests: routines of the shape of the game's
# layer and metatile routines, placed at the addresses the hooks know.
quenlo_arm_cartridge(NAME vzo_layer_routines
  SOURCES fixtures/vzo_layer_routines.s
  TITLE "VZO LAYERS"
  GAME_CODE "QVZE")

quenlo_arm_cartridge(NAME vzo_stage_tables
  SOURCES fixtures/vzo_stage_tables.s
  TITLE "VZO STAGE"
  GAME_CODE "QVSE")

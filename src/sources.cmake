# The game's modules, the same on every platform: the native build (CMakeLists.txt), the
# Windows one and the web's (web/CMakeLists.txt) each take this list and add their own
# edge from a folder of its own (src/linux/, src/windows/, web/). A new module goes here.
set(kromblax_game_sources main.cpp draw.cpp player.cpp shot.cpp invaders.cpp bombs.cpp collide.cpp)
list(TRANSFORM kromblax_game_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
# The process entry, apart so that tests can link the game with an entry of their own.
set(kromblax_entry_source ${CMAKE_CURRENT_LIST_DIR}/entry.cpp)

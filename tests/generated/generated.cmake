# Tables in the form a generated build links them: an object library whose
# strong dispatch tables and name registration replace the runtime's weak
# empty defaults in the test program.
add_library(quenlo_test_generated_tables OBJECT ${CMAKE_CURRENT_LIST_DIR}/tables/start_tables.cpp)
target_link_libraries(quenlo_test_generated_tables PRIVATE quenlo_generated)
quenlo_test(generated LIBS generated runtime gba armv4t platform)
quenlo_link_generated_tables(test_generated quenlo_test_generated_tables)

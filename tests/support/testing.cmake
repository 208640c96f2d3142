# Test registration shared by every test target.
#
# ordalo_add_gtest(<target> <sources...> LIBS <libs...>) builds a GoogleTest executable and
# registers its cases with CTest. Every case gets:
#   ORDALO_TEST_PG       libpq key=value text for the tests' own PostgreSQL database
#   ORDALO_TEST_PG_ORA   the same login in the user/password@host:port/dbname form
#   ORDALO_TEST_DATA     the folder tests/data of the source tree
#   ORDALO_ACCESS_DATA   the folder of real Access files (tests/data/access)
#   ORDALO_BIN_DIR       the build tree's root, where the programs are found
#   ORDALO_TEST_MARIADB  key=value text (host, port, dbname, user, password) of the tests'
#                        own MariaDB server
# (each set at start-up unless the environment already has it)
# and needs the "postgres" fixture, which starts the server once per ctest run, or the one
# fixture FIXTURES names instead (mariadb: the tests' MariaDB server).
set(ORDALO_TEST_PG_HOST 127.0.0.1)
set(ORDALO_TEST_PG_PORT 5432)
set(ORDALO_TEST_PG_DB ordalo_test)
set(ORDALO_TEST_PG_USER ordalo_test)
set(ORDALO_TEST_PG_PASSWORD ordalo_test CACHE STRING "Password of the tests' throwaway PostgreSQL role")
set(ORDALO_TEST_MARIADB_PORT 3307)
set(ORDALO_TEST_MARIADB_DB ordalo_test)
set(ORDALO_TEST_MARIADB_USER ordalo_test)
set(ORDALO_TEST_MARIADB_PASSWORD ordalo_test CACHE STRING "Password of the tests' throwaway MariaDB user")

# An object library, so that its start-up code (which fills the environment above) is in every
# test program whether or not the test calls into it.
add_library(test_support OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_support.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/test_database.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/odbc_drivers.cpp)
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_support PRIVATE
  ORDALO_TEST_PG_DEFAULT="host=${ORDALO_TEST_PG_HOST} port=${ORDALO_TEST_PG_PORT} dbname=${ORDALO_TEST_PG_DB} user=${ORDALO_TEST_PG_USER} password=${ORDALO_TEST_PG_PASSWORD}"
  ORDALO_TEST_PG_ORA_DEFAULT="${ORDALO_TEST_PG_USER}/${ORDALO_TEST_PG_PASSWORD}@${ORDALO_TEST_PG_HOST}:${ORDALO_TEST_PG_PORT}/${ORDALO_TEST_PG_DB}"
  ORDALO_TEST_DATA_DEFAULT="${CMAKE_SOURCE_DIR}/tests/data"
  ORDALO_ACCESS_DATA_DEFAULT="${CMAKE_SOURCE_DIR}/tests/data/access"
  ORDALO_BIN_DIR_DEFAULT="${CMAKE_BINARY_DIR}"
  ORDALO_TEST_MARIADB_DEFAULT="host=127.0.0.1 port=${ORDALO_TEST_MARIADB_PORT} dbname=${ORDALO_TEST_MARIADB_DB} user=${ORDALO_TEST_MARIADB_USER} password=${ORDALO_TEST_MARIADB_PASSWORD}")

function(ordalo_add_gtest target)
  cmake_parse_arguments(ARG "" "FIXTURES" "LIBS" ${ARGN})
  set(fixture postgres)
  if(ARG_FIXTURES)
    set(fixture ${ARG_FIXTURES})
  endif()
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gtest_main
                        GTest::gmock)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED ${fixture} TIMEOUT 600)
endfunction()

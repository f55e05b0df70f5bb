find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gthread-2.0 gio-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
find_package(nlohmann_json 3 REQUIRED)

# SQLCipher is linked statically and kept out of the dynamic symbol table, so its sqlite3_*
# symbols never bind against the system SQLite that WebKitGTK loads into the same process.
find_library(SQLCIPHER_STATIC NAMES libsqlcipher.a REQUIRED)
find_path(SQLCIPHER_INCLUDE_DIR NAMES sqlcipher/sqlite3.h REQUIRED)
pkg_check_modules(SQLCIPHER_DEPS REQUIRED IMPORTED_TARGET libcrypto)
add_library(orv_sqlcipher INTERFACE)
target_include_directories(orv_sqlcipher SYSTEM INTERFACE ${SQLCIPHER_INCLUDE_DIR}/sqlcipher)
target_compile_definitions(orv_sqlcipher INTERFACE SQLITE_HAS_CODEC)
target_link_libraries(orv_sqlcipher INTERFACE ${SQLCIPHER_STATIC} PkgConfig::SQLCIPHER_DEPS
                      Threads::Threads ${CMAKE_DL_LIBS} m)
target_link_options(orv_sqlcipher INTERFACE -Wl,--exclude-libs,libsqlcipher.a)

if(ORV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORV_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

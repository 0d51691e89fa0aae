# False warnings of GCC 12 that stand inside the standard library's own code, on paths that
# cannot run, and move with the optimizer's inlining. Each is silenced only for the build in
# which it arises, per file, or per test binary where nearly every file meets it. The
# default build (RelWithDebInfo), which CI builds with TVR_WERROR, keeps every warning
# everywhere.
if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13))
  return()
endif()

# tvr_false_warning(<warning> [TARGETS <target>...] [FILES <path from the source root>...])
function(tvr_false_warning warning)
  cmake_parse_arguments(ARG "" "" "TARGETS;FILES" ${ARGN})
  foreach(target ${ARG_TARGETS})
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -Wno-${warning})
    endif()
  endforeach()
  foreach(file ${ARG_FILES})
    # A file's options are kept by the directory whose targets compile it.
    string(REGEX MATCH "^[^/]+" dir ${file})
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/${file} DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}
                 APPEND PROPERTY COMPILE_OPTIONS -Wno-${warning})
  endforeach()
endfunction()

# At -O3 (the Release build):
# - -Wstringop-overread on the memcmp that compares two byte vectors (std::less on
#   std::vector<unsigned char>, as an ordered map or set keys by them): it takes a vector's
#   end to lie maybe before its begin. Most stand in the library's out-of-line copy of the
#   tree's insert search, which no pragma at a line of ours reaches. Nearly every file of
#   the wallet tests meets it through the in-memory wallet database
#   (test/wallet/memory_database.h).
# - -Wrestrict on a string literal put before a temporary string ("[" + text): it takes the
#   insert at the temporary's front for an overlapping copy. The wallet RPC tests build
#   their calls' arguments so throughout.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  tvr_false_warning(stringop-overread FILES src/psbt.cpp src/wallet/salvage.cpp)
  tvr_false_warning(restrict FILES src/util/bip32.cpp src/script/keyprovider.cpp src/policy/feerate.cpp
                                   src/rpc/util.cpp)
  if(TVR_BUILD_TESTS)
    tvr_false_warning(stringop-overread TARGETS test_wallet
                      FILES test/psbt_tests.cpp test/psbt_format_tests.cpp test/interfaces/chain_tests.cpp
                            test/interfaces/wallet_client_tests.cpp test/interfaces/wallet_tests.cpp
                            test/wallet/rpcaddress_tests.cpp test/wallet/rpcdump_tests.cpp
                            test/wallet/rpcimport_tests.cpp)
    tvr_false_warning(restrict TARGETS test_wallet_rpc
                      FILES test/script/descriptor_tests.cpp test/wallet/bdb_tests.cpp
                            test/wallet/dump_tests.cpp)
  endif()
  if(TVR_BUILD_BENCH)
    tvr_false_warning(stringop-overread
                      FILES bench/wallet_coinselection.cpp bench/wallet_createtx.cpp bench/wallet_rescan.cpp
                            bench/wallet_spkm.cpp bench/wallet_txrecord.cpp bench/wallet_rpc_dump.cpp
                            bench/wallet_rpc_history.cpp bench/tool_wallet.cpp)
  endif()
endif()

# Under the sanitizers: -Wmaybe-uninitialized on a member of a value that is moved or
# destroyed only when it was set: the std::function in std::regex's compiled states, and
# the shared pointer in a lock handle held by a std::optional that was reset.
if((TVR_SANITIZE OR TVR_TSAN) AND TVR_BUILD_TESTS)
  tvr_false_warning(maybe-uninitialized FILES test/logging_tests.cpp test/wallet/rpcaddress_tests.cpp
                                              test/wallet/rpchistory_tests.cpp test/mwlib/crypto/Locked_tests.cpp)
endif()

# GCC 12 at -O3 (the Release build) reports two warnings from inside the standard library's
# own code, on paths that cannot run, and where it reports them moves with its inlining:
# - -Wstringop-overread on the memcmp that compares two byte vectors (std::less on
#   std::vector<unsigned char>, as an ordered map or set keys by them): it takes a vector's
#   end to lie maybe before its begin. Most stand in the library's out-of-line copy of the
#   tree's insert search, which no pragma at a line of ours reaches.
# - -Wrestrict on a string literal put before a temporary string ("[" + text): it takes the
#   insert at the temporary's front for an overlapping copy.
# They are silenced for that compiler and build type only: per file, and for the whole
# wallet test binary, nearly every file of which keys records by byte vectors through the
# in-memory wallet database (test/wallet/memory_database.h). The other builds, CI's with
# TVR_WERROR among them, keep both warnings everywhere.
if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
        AND CMAKE_BUILD_TYPE STREQUAL "Release"))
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

tvr_false_warning(stringop-overread FILES src/psbt.cpp src/wallet/salvage.cpp)
tvr_false_warning(restrict FILES src/util/bip32.cpp src/script/keyprovider.cpp src/policy/feerate.cpp
                                 src/rpc/util.cpp)
if(TVR_BUILD_TESTS)
  tvr_false_warning(stringop-overread TARGETS test_wallet
                    FILES test/psbt_tests.cpp test/psbt_format_tests.cpp test/interfaces/chain_tests.cpp
                          test/interfaces/wallet_client_tests.cpp test/interfaces/wallet_tests.cpp
                          test/wallet/rpcaddress_tests.cpp test/wallet/rpcdump_tests.cpp
                          test/wallet/rpcimport_tests.cpp)
  tvr_false_warning(restrict FILES test/script/descriptor_tests.cpp test/wallet/bdb_tests.cpp
                                   test/wallet/rpcdump_tests.cpp test/wallet/rpcimport_tests.cpp
                                   test/wallet/rpcsend_tests.cpp)
endif()
if(TVR_BUILD_BENCH)
  tvr_false_warning(stringop-overread
                    FILES bench/wallet_coinselection.cpp bench/wallet_createtx.cpp bench/wallet_rescan.cpp
                          bench/wallet_spkm.cpp bench/wallet_txrecord.cpp bench/wallet_rpc_dump.cpp
                          bench/wallet_rpc_history.cpp bench/tool_wallet.cpp)
endif()

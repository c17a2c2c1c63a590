# LZMA for the payload entries: the C sources of the LZMA SDK that Debian's
# lzma-dev package installs in /usr/include/lzma, compiled by each build with
# its own flags (size-optimised in the installer, sanitised in the tests). The
# installer and the tests take the decoder; the tool also the encoder, so that
# the Linux and the Windows tool code entries byte for byte alike.
# /usr/include/lzma also holds liblzma's headers: the SDK's are reached through
# a folder of links to just these, as "lzma-sdk/LzmaDec.h".
set(SP_LZMA_SDK /usr/include/lzma)
set(SP_LZMA_SDK_HEADERS ${CMAKE_BINARY_DIR}/lzma-sdk)
file(MAKE_DIRECTORY ${SP_LZMA_SDK_HEADERS}/lzma-sdk)
foreach(file LzmaDec.c LzmaEnc.c LzFind.c LzmaDec.h LzmaEnc.h LzFind.h LzHash.h Types.h)
  if(NOT EXISTS ${SP_LZMA_SDK}/${file})
    message(FATAL_ERROR "${SP_LZMA_SDK}/${file} missing: run scripts/setup.sh")
  endif()
  if(file MATCHES "\\.h$")
    file(CREATE_LINK ${SP_LZMA_SDK}/${file} ${SP_LZMA_SDK_HEADERS}/lzma-sdk/${file} SYMBOLIC)
  endif()
endforeach()

add_library(sp_lzma_decoder STATIC ${SP_LZMA_SDK}/LzmaDec.c)
target_include_directories(sp_lzma_decoder SYSTEM PUBLIC ${SP_LZMA_SDK_HEADERS})

# The encoder single-threaded (_7ZIP_ST): the SDK's threaded match finder is
# not shipped, and one thread gives the same bytes on every machine.
add_library(sp_lzma_encoder STATIC ${SP_LZMA_SDK}/LzmaEnc.c ${SP_LZMA_SDK}/LzFind.c)
target_include_directories(sp_lzma_encoder SYSTEM PUBLIC ${SP_LZMA_SDK_HEADERS})
target_compile_definitions(sp_lzma_encoder PRIVATE _7ZIP_ST)
set_target_properties(sp_lzma_encoder PROPERTIES EXCLUDE_FROM_ALL ON)  # built for the tool only

# Fails when a file of an engine folder includes a header of a folder its library may not use,
# so the one-way order below holds by construction, not by review. Run by the build (the
# `engine_layers` target every engine library depends on):
#   cmake -DENGINE_DIR=<src/engine> -DSTAMP=<file> -P CheckLayers.cmake
# "core" is the engine folder's own files (Clock, EngineError, OutputFile).
cmake_policy(SET CMP0057 NEW) # IN_LIST
set(ALLOWED_core "core")
set(ALLOWED_model "model")
set(ALLOWED_settings "settings")
set(ALLOWED_image "image;model;core")
set(ALLOWED_ocr "ocr;image;model;core")
set(ALLOWED_pdf "pdf;model;core")
set(ALLOWED_convert "convert;pdf;ocr;image;settings;model;core")

set(faults "")
foreach(layer core model settings image ocr pdf convert)
  if(layer STREQUAL "core")
    file(GLOB files ${ENGINE_DIR}/*.h ${ENGINE_DIR}/*.cpp)
  else()
    file(GLOB_RECURSE files ${ENGINE_DIR}/${layer}/*.h ${ENGINE_DIR}/${layer}/*.cpp)
  endif()
  foreach(f ${files})
    file(STRINGS ${f} includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
      if(header MATCHES "^([A-Za-z_]+)/")
        set(used ${CMAKE_MATCH_1})
      elseif(EXISTS ${ENGINE_DIR}/${header})
        set(used core)
      else()
        continue() # a file beside it in the same folder
      endif()
      if(NOT used IN_LIST ALLOWED_${layer})
        file(RELATIVE_PATH rel ${ENGINE_DIR} ${f})
        string(APPEND faults "  ${rel} includes ${header}: ${layer}/ may use only ${ALLOWED_${layer}}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Engine layers used the wrong way round:\n${faults}")
endif()
file(TOUCH ${STAMP})

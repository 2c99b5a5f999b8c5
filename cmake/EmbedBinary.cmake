# embed_binary(TARGET_SOURCE_VAR INPUT SYMBOL)
# Turns a binary file into a C++ source defining
#   extern const unsigned char SYMBOL[];  extern const unsigned SYMBOL_size;
# The generated file lives in the build tree and is rebuilt when INPUT changes.
function(embed_binary out_var input symbol)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedBinaryRun.cmake"
    DEPENDS "${input}" "${PROJECT_SOURCE_DIR}/cmake/EmbedBinaryRun.cmake"
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# Run by cpack on its staged files: removes the sections that Debian's
# packages leave out of their binaries, the compilers' .comment and .note.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/digitsum")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_DIGITSUM_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# velkast_version_of(<var> <base> <source dir>): the program's version. The project's own (<base>) when
# built from its release tag v<base> or from a tree without git; otherwise <base>+git<N>.g<commit>,
# N the number of commits, so that each later build sorts after the one before (as Debian compares).
function(velkast_version_of var base source)
  set(version "${base}")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${source}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --exact-match --match "v${base}" HEAD
                    WORKING_DIRECTORY "${source}" RESULT_VARIABLE tagged OUTPUT_QUIET ERROR_QUIET)
    if(NOT tagged EQUAL 0)
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                      WORKING_DIRECTORY "${source}" OUTPUT_VARIABLE count
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD
                      WORKING_DIRECTORY "${source}" OUTPUT_VARIABLE commit
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(count AND commit)
        set(version "${base}+git${count}.g${commit}")
      endif()
    endif()
  endif()
  set(${var} "${version}" PARENT_SCOPE)
endfunction()

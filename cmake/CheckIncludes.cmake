# Refuses includes that would step around the include roots: a path that climbs ("../") or
# starts at the file system's root reaches any folder, whatever the including library may
# use. Run by the build (target ruvo_include_check) with
#   -DLIST=<file naming one source per line> -DSTAMP=<file written when all pass>.
file(STRINGS "${LIST}" sources)
set(refused "")
foreach(source ${sources})
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<](/|[^\">]*\\.\\./)")
      string(APPEND refused "\n  ${source}: ${line}")
    endif()
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "Include by a path from the root or with \"../\"; "
                      "include as \"platform/<area>/File.h\" from a linked library:${refused}")
endif()
file(TOUCH "${STAMP}")

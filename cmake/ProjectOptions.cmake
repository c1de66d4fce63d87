# Warnings and sanitizers shared by every target of this project.
add_library(pm_options INTERFACE)
target_compile_options(pm_options INTERFACE
  -Wall -Wextra -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wformat=2
  -Wno-format-nonliteral
  $<$<BOOL:${PM_WERROR}>:-Werror>)

if(PM_SANITIZE)
  string(REPLACE ";" "," _pm_san "${PM_SANITIZE}")
  target_compile_options(pm_options INTERFACE
    -fsanitize=${_pm_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(pm_options INTERFACE -fsanitize=${_pm_san})
endif()

# Applies the shared options to a target of ours (not to third-party code).
# Build-only: an installed library does not pass our warnings on to its users.
function(pm_target target)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:pm_options>)
endfunction()

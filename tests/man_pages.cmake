cmake_minimum_required(VERSION 3.25)
# Holds a program's --help against its manual page: every long option the help names must have
# a paragraph of its own under OPTIONS (a .TP whose heading line names it) and stand in the
# SYNOPSIS, every option the page describes must still be in the help, and every default the
# help says must be the page's. With CONFIG set, the
# program reads a config file: every setting it takes must be named where FILES describes it.
# Run by ctest as man_<program>; PROGRAM is the built program, PAGE the page's source
# (man/NAME.1.in).
get_filename_component(program_name ${PROGRAM} NAME)
file(RELATIVE_PATH page_name ${PROJECT_DIR} ${PAGE})

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${program_name} --help ended with status ${status}")
endif()

# The long options in a text, each once, in the order they first come.
function(long_options text out)
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*" found "${text}")
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

long_options("${help}" help_options)
if(NOT help_options)
  message(FATAL_ERROR "${program_name} --help names no option at all:\n${help}")
endif()

# roff writes a dash as \-; read the page with plain dashes. Its text is never split into a
# list of lines, since CMake would not split a line at a ';' inside the page's brackets.
file(READ ${PAGE} page)
string(REPLACE "\\-" "-" page "${page}")

# The text of the section headed .SH NAME, up to the next section.
function(section_text name out)
  string(FIND "${page}" "\n.SH ${name}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${page_name} has no section .SH ${name}")
  endif()
  string(SUBSTRING "${page}" ${start} -1 rest)
  string(LENGTH "\n.SH ${name}\n" skip)
  string(SUBSTRING "${rest}" ${skip} -1 rest)
  string(FIND "${rest}" "\n.SH " end)
  string(SUBSTRING "${rest}" 0 ${end} rest)
  set(${out} "${rest}" PARENT_SCOPE)
endfunction()

section_text(SYNOPSIS synopsis)
section_text(OPTIONS options)
# A paragraph's heading is the line after its .TP.
string(REGEX MATCHALL "\n\\.TP\n[^\n]*" headings "\n${options}")
long_options("${synopsis}" synopsis_options)
long_options("${headings}" entry_options)

set(wrong "")
foreach(option IN LISTS help_options)
  string(REPLACE "-" "\\-" roff "${option}")
  if(NOT option IN_LIST entry_options)
    string(APPEND wrong "\n  ${program_name} --help names ${option}, but ${page_name} has no entry "
           "for it: add a paragraph under .SH OPTIONS, \".TP\" then a line naming ${roff}")
  endif()
  if(NOT option IN_LIST synopsis_options)
    string(APPEND wrong "\n  ${program_name} --help names ${option}, but the SYNOPSIS of "
           "${page_name} does not: add ${roff} there")
  endif()
endforeach()
foreach(option IN LISTS entry_options)
  if(NOT option IN_LIST help_options)
    string(APPEND wrong "\n  ${page_name} describes ${option} under OPTIONS, but ${program_name} "
           "--help has no such option: remove or rename the entry")
  endif()
endforeach()

# Every default the help says, "--warm-up SECONDS  ... (default 60 s)" as the option's row gives
# it, must be said in the option's paragraph too, as "default 60": a row's default changed and
# the page left as it was fails here.
string(REGEX MATCHALL "\n  -[^\n]*\\(default [^)\n]+\\)" defaults "\n${help}")
set(entries "\n${options}")
foreach(line IN LISTS defaults)
  string(REGEX MATCH "--[a-z][a-z0-9-]*" option "${line}")
  string(REGEX MATCH "\\(default ([^ )]+)" said "${line}")
  set(value "${CMAKE_MATCH_1}")
  string(REPLACE "-" "\\-" roff "${option}")
  string(REGEX MATCH "\n\\.TP\n[^\n]*${option}([^a-z0-9-][^\n]*)?\n" heading "${entries}")
  if(NOT heading)
    continue()  # no paragraph at all: said above
  endif()
  string(FIND "${entries}" "${heading}" start)
  string(LENGTH "${heading}" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${entries}" ${start} -1 paragraph)
  string(FIND "${paragraph}" "\n.TP" end)
  string(SUBSTRING "${paragraph}" 0 ${end} paragraph)
  string(REGEX REPLACE "\\\\f[BIRP]" "" paragraph "${paragraph}")
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" pattern "${value}")
  if(NOT paragraph MATCHES "default ${pattern}([^0-9A-Za-z]|$)")
    string(APPEND wrong "\n  ${program_name} --help says ${option} defaults to ${value}, but its "
           "paragraph in ${page_name} does not: say \"(default ${value})\" after ${roff}")
  endif()
endforeach()

# The settings the config file takes, as the program names them when it refuses one.
if(CONFIG)
  set(home ${CMAKE_CURRENT_BINARY_DIR}/man_config_home)
  file(WRITE ${home}/vosklar/config "no-such-setting = 1\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${home} ${PROGRAM}
                  ERROR_VARIABLE refusal OUTPUT_QUIET RESULT_VARIABLE status)
  file(REMOVE_RECURSE ${home})
  if(NOT refusal MATCHES "settings: ([a-z, -]+)\\)")
    message(FATAL_ERROR "${program_name} did not name its settings for a bad config line "
            "(status ${status}): ${refusal}")
  endif()
  string(REPLACE ", " ";" settings "${CMAKE_MATCH_1}")
  string(FIND "${page}" "\n.I $XDG_CONFIG_HOME/${program_name}/config\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${page_name} has no paragraph on $XDG_CONFIG_HOME/${program_name}/config "
            "under FILES")
  endif()
  string(SUBSTRING "${page}" ${start} -1 paragraph)
  string(FIND "${paragraph}" "\n.TP" end)
  string(SUBSTRING "${paragraph}" 0 ${end} paragraph)
  foreach(setting IN LISTS settings)
    string(REPLACE "-" "\\-" roff "${setting}")
    if(NOT paragraph MATCHES "fB${setting}[^a-z-]")
      string(APPEND wrong "\n  the config file takes ${setting}, but the paragraph on it under "
             "FILES in ${page_name} does not name it: add \\fB${roff}\\fR to its list")
    endif()
  endforeach()
endif()
if(wrong)
  message(FATAL_ERROR "the manual page and the program disagree:${wrong}")
endif()
list(LENGTH help_options count)
list(LENGTH defaults default_count)
message(STATUS "${page_name} describes all ${count} options of ${program_name} --help and states "
        "their ${default_count} defaults")

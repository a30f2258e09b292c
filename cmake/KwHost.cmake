# kw_host_library(NAME SOURCES... HEADERS... [LINK...] [EXPORTS patterns...]): one host
# library as a shared library of its own, with its public header installed beside
# kw_public.h. With EXPORTS, only the symbols matching those patterns (MSGRPT_* ...)
# are exported, so no C++ template instance leaks into its interface.
function(kw_host_library name)
  cmake_parse_arguments(H "" "" "SOURCES;HEADERS;LINK;EXPORTS" ${ARGN})
  add_library(${name} SHARED ${H_SOURCES})
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                            CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                                            PUBLIC_HEADER "${H_HEADERS}")
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(H_EXPORTS)
    kw_export_only(${name} ${H_EXPORTS})
  endif()
  if(H_LINK)
    target_link_libraries(${name} ${H_LINK})
  endif()
  install(TARGETS ${name} EXPORT kwTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set_property(GLOBAL APPEND PROPERTY KW_HOST_LIBRARIES ${name})
endfunction()

# kw_export_only(TARGET patterns...): a linker version script that exports only the
# symbols matching `patterns` from the shared library TARGET.
function(kw_export_only target)
  list(JOIN ARGN "; " globals)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${script} "{\n  global: ${globals};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# Installs the built tree into a fresh prefix, then configures, builds and
# runs examples/outside against it, as a project outside the tree would, and
# builds the tour once more with the flags pkg-config gives for qv.
# Run with cmake -P and -DBUILD_DIR, -DSOURCE_DIR, -DWORK_DIR, and optionally
# -DEXTRA_FLAGS (the sanitizer flags the engine was built with) and
# -DPKG_CONFIG, -DCXX.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "failed (${code}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(installed include/qv.h include/qv/view.h include/qv/storage.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/tour ${WORK_DIR}/tour.dat)
if(NOT last_output MATCHES "sorted on name: Alice\\(30\\) Bob\\(25\\) Carol\\(41\\)")
  message(FATAL_ERROR "unexpected output of the tour:\n${last_output}")
endif()

if(PKG_CONFIG AND CXX)
  file(GLOB pc_file ${prefix}/lib*/pkgconfig/qv.pc ${prefix}/lib/*/pkgconfig/qv.pc)
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run(${PKG_CONFIG} --cflags --libs qv)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
  run(${CXX} -std=c++17 ${extra} ${SOURCE_DIR}/../tour.cpp ${flags} -o ${WORK_DIR}/tour-pc)
  run(${WORK_DIR}/tour-pc ${WORK_DIR}/tour-pc.dat)
endif()
message(STATUS "installed package works from ${prefix}")

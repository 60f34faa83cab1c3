# The launcher's two worker threads: the mod commit job collected by the
# window's frame loop, and the background job whose hook reports progress
# while the window polls.
quenlo_tsan_test(launcher_jobs
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/launcher/mods/launcher_mod_commit.cpp
    ${CMAKE_SOURCE_DIR}/src/launcher/jobs/launcher_job.cpp
    ${CMAKE_SOURCE_DIR}/src/launcher/jobs/job_model_minimal.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/folder_write.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/file_io.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/process_info.cpp
    ${CMAKE_SOURCE_DIR}/tests/tsan/launcher_jobs_tsan.cpp)

# The launcher's two worker threads: the mod commit job collected by the
# window's frame loop, and the background job whose hook reports progress
# while the window polls.
quenlo_tsan_test(launcher_jobs
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/launcher/mods/launcher_mod_commit.cpp
    ${CMAKE_SOURCE_DIR}/src/launcher/jobs/launcher_job.cpp
    ${CMAKE_SOURCE_DIR}/src/launcher/image/launcher_image.cpp
    ${CMAKE_SOURCE_DIR}/src/launcher/bios/launcher_bios.cpp
    ${CMAKE_SOURCE_DIR}/src/launcher/records/launcher_files.cpp
    ${CMAKE_SOURCE_DIR}/src/launcher/identity/launcher_digest.cpp
    ${CMAKE_SOURCE_DIR}/src/gba/digest/crc32.cpp
    ${CMAKE_SOURCE_DIR}/src/gba/digest/crc32_clmul.cpp
    ${CMAKE_SOURCE_DIR}/src/gba/digest/sha1.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/file_replace/file_replace.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/folder_write.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/file_io.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/process_info.cpp
    ${CMAKE_SOURCE_DIR}/tests/tsan/launcher_jobs_tsan.cpp)
# The digests' private header.
target_include_directories(tsan_launcher_jobs PRIVATE ${CMAKE_SOURCE_DIR}/src/gba/detail)

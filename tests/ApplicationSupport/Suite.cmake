# Data packets the platform wrote, copied from public form files (see packets/README.md).
target_compile_definitions(${name} PRIVATE
    MIRUN_PACKET_SAMPLES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/ApplicationSupport/dataset/packets")

/* What packbench-launch hands back to the process runner about the program it ran (C and C++). */
#ifndef PB_RUNNER_LAUNCH_RECORD_H
#define PB_RUNNER_LAUNCH_RECORD_H

#include <stdint.h>

/* The launcher's name beside the running executable, and the descriptor the record goes to. */
#define PB_LAUNCHER_NAME "packbench-launch"
#define PB_LAUNCH_RECORD_FD 3
#define PB_LAUNCH_RECORD_MAGIC 0x524c4250u /* "PBLR" */

/* Written once, in one write(2), when the program has been reaped (or could not be started). */
struct pb_launch_record {
    uint32_t magic;      /* PB_LAUNCH_RECORD_MAGIC */
    int32_t spawn_error; /* errno of the failed fork or exec; 0 when the program ran */
    int32_t wait_status; /* the program's status as wait4 gave it */
    int32_t descendants; /* 1 when orphans of the program had come to the launcher (may be left) */
    int64_t user_us;     /* wait4's rusage of the program: CPU time in user mode */
    int64_t system_us;   /* and in the kernel */
    int64_t peak_kib;    /* peak resident size */
    int64_t wall_ns;     /* from just before the fork to the reap */
};

#endif

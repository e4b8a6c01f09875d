/* sys/resource.h - setrlimit() as the runner calls it: only to say that no
 * core file is wanted, and Windows writes none. */
#ifndef MOXU_WINDOWS_SYS_RESOURCE_H
#define MOXU_WINDOWS_SYS_RESOURCE_H

#define RLIMIT_CORE 4

typedef unsigned long long rlim_t;
struct rlimit {
   rlim_t rlim_cur;
   rlim_t rlim_max;
};

static inline int setrlimit(int resource, const struct rlimit *limit)
{
   (void)resource;
   (void)limit;
   return 0;
}

#endif

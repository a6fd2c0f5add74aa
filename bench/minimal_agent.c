/* A minimal monitoring agent in C, the floor telltale's cost is measured
 * against in bench/footprint.sh --growth. Every second it reads what
 * telltale's default sensors read (/proc/stat, /proc/meminfo, /proc/loadavg,
 * the statistics of the root file system, and the stat and statm files of
 * one process whose id it is given) and publishes five JSON messages with
 * QoS 2 over MQTT with TLS through libmosquitto's own network thread. It
 * lists nothing: it reads only its own files, so its cost does not depend on
 * the number of processes.
 *
 *   minimal_agent HOST PORT CAFILE CERTFILE KEYFILE CLIENTID PID
 *
 * It publishes on /v1.0/CLIENTID/<sensor>/values and ends at SIGTERM or
 * SIGINT. Built by bench/footprint.sh: cc -O2 minimal_agent.c -lmosquitto. */
#include <mosquitto.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t g_stop;

static void Stop(int signal_number)
{
    (void)signal_number;
    g_stop = 1;
}

/* The whole file into the buffer, terminated; its length, or -1. */
static long ReadFile(const char* path, char* buffer, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    size_t length = 0;
    if (fd < 0)
        return -1;
    while (length + 1 < size)
    {
        ssize_t got = read(fd, buffer + length, size - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += (size_t)got;
    }
    close(fd);
    buffer[length] = '\0';
    return (long)length;
}

static double Field(const char* text, const char* label)
{
    const char* at = strstr(text, label);
    return at != NULL ? strtod(at + strlen(label), NULL) : -1;
}

static void Publish(struct mosquitto* client, const char* id, const char* sensor, const char* payload)
{
    char topic[256];
    snprintf(topic, sizeof topic, "/v1.0/%s/%s/values", id, sensor);
    mosquitto_publish(client, NULL, topic, (int)strlen(payload), payload, 2, false);
}

static void Sample(struct mosquitto* client, const char* id, const char* pid, unsigned long long previous[5])
{
    static char text[16384];
    char payload[512];
    char path[64];
    unsigned long long now[5] = {0}, total = 0;
    struct statvfs disk;
    double load[3] = {0};
    long page = sysconf(_SC_PAGESIZE);

    if (ReadFile("/proc/stat", text, sizeof text) > 0)
    {
        sscanf(text, "cpu %llu %llu %llu %llu %llu", &now[0], &now[1], &now[2], &now[3], &now[4]);
        for (int i = 0; i < 5; ++i)
            total += now[i] - previous[i];
        if (total == 0)
            total = 1;
        snprintf(payload, sizeof payload,
                 "{\"time\":%ld,\"user\":%.2f,\"nice\":%.2f,\"system\":%.2f,\"idle\":%.2f,\"iowait\":%.2f}",
                 (long)time(NULL), 100.0 * (double)(now[0] - previous[0]) / (double)total,
                 100.0 * (double)(now[1] - previous[1]) / (double)total,
                 100.0 * (double)(now[2] - previous[2]) / (double)total,
                 100.0 * (double)(now[3] - previous[3]) / (double)total,
                 100.0 * (double)(now[4] - previous[4]) / (double)total);
        memcpy(previous, now, sizeof now);
        Publish(client, id, "cpu", payload);
    }
    if (ReadFile("/proc/meminfo", text, sizeof text) > 0)
    {
        snprintf(payload, sizeof payload,
                 "{\"time\":%ld,\"memfree\":%.2f,\"memtotal\":%.2f,\"swapfree\":%.2f,\"swaptotal\":%.2f,"
                 "\"buffers\":%.2f,\"cached\":%.2f}",
                 (long)time(NULL), Field(text, "MemFree:") / 1024, Field(text, "MemTotal:") / 1024,
                 Field(text, "SwapFree:") / 1024, Field(text, "SwapTotal:") / 1024, Field(text, "Buffers:") / 1024,
                 Field(text, "Cached:") / 1024);
        Publish(client, id, "memory", payload);
    }
    if (ReadFile("/proc/loadavg", text, sizeof text) > 0 &&
        sscanf(text, "%lf %lf %lf", &load[0], &load[1], &load[2]) == 3)
    {
        snprintf(payload, sizeof payload, "{\"time\":%ld,\"load1\":%.2f,\"load5\":%.2f,\"load15\":%.2f}",
                 (long)time(NULL), load[0], load[1], load[2]);
        Publish(client, id, "load", payload);
    }
    if (statvfs("/", &disk) == 0)
    {
        unsigned long unit = (disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize) / 1024;
        snprintf(payload, sizeof payload, "{\"time\":%ld,\"total\":%llu,\"free\":%llu}", (long)time(NULL),
                 (unsigned long long)unit * disk.f_blocks, (unsigned long long)unit * disk.f_bavail);
        Publish(client, id, "disk", payload);
    }
    snprintf(path, sizeof path, "/proc/%s/stat", pid);
    if (ReadFile(path, text, sizeof text) > 0 && strrchr(text, ')') != NULL)
    {
        unsigned long long utime = 0, stime = 0, vsize = 0, rss = 0;
        sscanf(strrchr(text, ')') + 2,
               "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu %llu %*s %*s %*s %*s %*s %*s %*s %llu", &utime, &stime,
               &vsize);
        snprintf(path, sizeof path, "/proc/%s/statm", pid);
        if (ReadFile(path, text, sizeof text) > 0)
            sscanf(text, "%*s %llu", &rss);
        snprintf(payload, sizeof payload, "{\"time\":%ld,\"cpu\":%llu,\"rss\":%.2f,\"vsize\":%.2f}", (long)time(NULL),
                 utime + stime, (double)(rss * (unsigned long long)page) / 1048576.0, (double)vsize / 1048576.0);
        Publish(client, id, "process", payload);
    }
}

int main(int argc, char** argv)
{
    struct sigaction action;
    struct mosquitto* client;
    struct timespec next;
    unsigned long long previous[5] = {0};

    if (argc != 8)
    {
        fprintf(stderr, "usage: %s HOST PORT CAFILE CERTFILE KEYFILE CLIENTID PID\n", argv[0]);
        return 2;
    }
    memset(&action, 0, sizeof action);
    action.sa_handler = Stop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    mosquitto_lib_init();
    client = mosquitto_new(argv[6], true, NULL);
    if (client == NULL || mosquitto_tls_set(client, argv[3], NULL, argv[4], argv[5], NULL) != MOSQ_ERR_SUCCESS ||
        mosquitto_connect(client, argv[1], atoi(argv[2]), 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS)
    {
        fprintf(stderr, "%s: cannot connect to %s:%s\n", argv[0], argv[1], argv[2]);
        return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!g_stop)
    {
        Sample(client, argv[6], argv[7], previous);
        next.tv_sec += 1;
        while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR)
        {
        }
    }
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}

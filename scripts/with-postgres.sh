#!/usr/bin/env bash
# with-postgres.sh CMD ARGS...
#
# Runs CMD with ZELSTATS_TEST_PG naming a throwaway PostgreSQL 15 server: a fresh cluster in a
# temporary folder, listening on 127.0.0.1 only, with a password-protected test role that may
# create databases. The server is stopped and its folder removed when CMD ends, also when it
# fails; the script exits with CMD's status. Without the server binaries, CMD runs without the
# variable (the PostgreSQL tests then skip and say why).
set -uo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi

bin=${ZELSTATS_PG_BIN:-/usr/lib/postgresql/15/bin}
for tool in initdb pg_ctl postgres psql; do
    if [[ ! -x "$bin/$tool" ]]; then
        echo "with-postgres: $bin/$tool not found (install postgresql-15);" \
             "running without a PostgreSQL server" >&2
        unset ZELSTATS_TEST_PG
        exec "$@"
    fi
done

# initdb refuses to run as root: the cluster belongs to the unprivileged postgres user.
if [[ $(id -u) -eq 0 ]]; then
    if ! id postgres >/dev/null 2>&1; then
        echo "with-postgres: running as root but there is no postgres user;" \
             "running without a PostgreSQL server" >&2
        unset ZELSTATS_TEST_PG
        exec "$@"
    fi
    as_owner=(runuser -u postgres --)
else
    as_owner=()
fi

dir=$(mktemp -d /tmp/zelstats-pg.XXXXXX) || exit 1
if [[ ${#as_owner[@]} -gt 0 ]]; then
    chown postgres: "$dir"
fi
data="$dir/data"
started=""

cleanup() {
    if [[ -n "$started" ]]; then
        "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

role=zelstats
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')

# The cluster's superuser is the owner's own account, reached through the private socket
# folder; TCP connections need a password, so that a wrong password can be tested.
if ! "${as_owner[@]}" "$bin/initdb" -D "$data" -E UTF8 --locale=C.UTF-8 \
        --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1; then
    echo "with-postgres: initdb failed:" >&2
    cat "$dir/initdb.log" >&2
    exit 1
fi

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Parallel query, so that a summary computed on the server reads a large table with workers:
# background worker slots for them (max_worker_processes, max_parallel_workers), two per
# gather, and the dynamic shared memory that the workers and the leader share.
settings="-c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
settings+=" -c full_page_writes=off -c max_worker_processes=8 -c max_parallel_workers=8"
settings+=" -c max_parallel_workers_per_gather=2 -c dynamic_shared_memory_type=posix"

# Probe from 55432 up; another run may take a port between the probe and the start, so a
# start that fails to bind moves on to the next port.
port=55432
while :; do
    if [[ $port -gt 55531 ]]; then
        echo "with-postgres: no free port between 55432 and 55531" >&2
        exit 1
    fi
    if port_in_use "$port"; then
        port=$((port + 1))
        continue
    fi
    if "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 \
            -o "$settings -c port=$port -c unix_socket_directories=$dir" \
            start >/dev/null 2>&1; then
        started=yes
        break
    fi
    if grep -q 'could not bind\|could not create any TCP/IP sockets\|already in use' \
            "$dir/server.log" 2>/dev/null; then
        : >"$dir/server.log"
        port=$((port + 1))
        continue
    fi
    echo "with-postgres: the server did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
done

if ! "${as_owner[@]}" "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -d postgres \
        -c "CREATE ROLE $role LOGIN CREATEDB PASSWORD '$password'" >"$dir/psql.log" 2>&1; then
    echo "with-postgres: cannot create the test role:" >&2
    cat "$dir/psql.log" >&2
    exit 1
fi

export ZELSTATS_TEST_PG="postgresql://$role:$password@127.0.0.1:$port/postgres"
echo "with-postgres: the PostgreSQL suite runs against a throwaway server on 127.0.0.1:$port" >&2

# The command runs in the background so that an interrupt reaches this script at once (bash
# holds traps while a foreground command runs); the command gets the signal passed on.
"$@" <&0 &
child=$!
trap 'kill -INT "$child" 2>/dev/null; wait "$child"; exit 130' INT
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM
wait "$child"
exit $?

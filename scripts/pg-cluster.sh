# Sourced by with-postgres.sh and with-pg-shards.sh: starts throwaway PostgreSQL 15 clusters, each
# in a temporary folder, listening on 127.0.0.1 only, with a password-protected test role that may
# create databases, and stops them all when the sourcing script exits.
#
#   pg_cluster_tools NAME          checks the server binaries; false (after saying why) without them
#   pg_start_cluster VAR           starts one cluster; VAR_DIR, VAR_PORT and VAR_URI are set
#   pg_psql VAR ARGS...            psql as the cluster's superuser, through its private socket
#   pg_run CMD ARGS...             runs CMD so that an interrupt reaches it, and exits with its status

pg_bin=${ZELSTATS_PG_BIN:-/usr/lib/postgresql/15/bin}
pg_role=zelstats
pg_password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
pg_dirs=()
pg_name=postgres

pg_cluster_tools() {
    pg_name=$1
    local tool
    for tool in initdb pg_ctl postgres psql; do
        if [[ ! -x "$pg_bin/$tool" ]]; then
            echo "$pg_name: $pg_bin/$tool not found (install postgresql-15)" >&2
            return 1
        fi
    done
    # initdb refuses to run as root: the clusters belong to the unprivileged postgres user.
    pg_as_owner=()
    if [[ $(id -u) -eq 0 ]]; then
        if ! id postgres >/dev/null 2>&1; then
            echo "$pg_name: running as root but there is no postgres user" >&2
            return 1
        fi
        pg_as_owner=(runuser -u postgres --)
    fi
    trap pg_stop_all EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

pg_stop_all() {
    local dir
    for dir in "${pg_dirs[@]}"; do
        [[ -f "$dir/data/postmaster.pid" ]] &&
            "${pg_as_owner[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1
        rm -rf "$dir"
    done
}

pg_port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Parallel query, so that a summary computed on the server reads a large table with workers:
# background worker slots for them (max_worker_processes, max_parallel_workers), two per
# gather, and the dynamic shared memory that the workers and the leader share.
pg_settings="-c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
pg_settings+=" -c full_page_writes=off -c max_worker_processes=8 -c max_parallel_workers=8"
pg_settings+=" -c max_parallel_workers_per_gather=2 -c dynamic_shared_memory_type=posix"

pg_start_cluster() {
    local var=$1 dir port
    dir=$(mktemp -d /tmp/zelstats-pg.XXXXXX) || return 1
    pg_dirs+=("$dir")
    [[ ${#pg_as_owner[@]} -gt 0 ]] && chown postgres: "$dir"
    # The cluster's superuser is the owner's own account, reached through the private socket
    # folder; TCP connections need a password, so that a wrong password can be tested.
    if ! "${pg_as_owner[@]}" "$pg_bin/initdb" -D "$dir/data" -E UTF8 --locale=C.UTF-8 \
            --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1; then
        echo "$pg_name: initdb failed:" >&2
        cat "$dir/initdb.log" >&2
        return 1
    fi
    # Probe from 55432 up; another run may take a port between the probe and the start, so a
    # start that fails to bind moves on to the next port.
    port=55432
    while :; do
        if [[ $port -gt 55531 ]]; then
            echo "$pg_name: no free port between 55432 and 55531" >&2
            return 1
        fi
        if pg_port_in_use "$port"; then
            port=$((port + 1))
            continue
        fi
        if "${pg_as_owner[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
                -o "$pg_settings -c port=$port -c unix_socket_directories=$dir" \
                start >/dev/null 2>&1; then
            break
        fi
        if grep -q 'could not bind\|could not create any TCP/IP sockets\|already in use' \
                "$dir/server.log" 2>/dev/null; then
            : >"$dir/server.log"
            port=$((port + 1))
            continue
        fi
        echo "$pg_name: the server did not start:" >&2
        cat "$dir/server.log" >&2
        return 1
    done
    printf -v "${var}_DIR" '%s' "$dir"
    printf -v "${var}_PORT" '%s' "$port"
    printf -v "${var}_URI" '%s' "postgresql://$pg_role:$pg_password@127.0.0.1:$port/postgres"
    pg_psql "$var" -c "CREATE ROLE $pg_role LOGIN CREATEDB PASSWORD '$pg_password'"
}

pg_psql() {
    local var=$1 dir port
    shift
    dir=${var}_DIR port=${var}_PORT
    if ! "${pg_as_owner[@]}" "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "${!dir}" -p "${!port}" \
            -d postgres "$@" >"${!dir}/psql.log" 2>&1; then
        echo "$pg_name: psql failed:" >&2
        cat "${!dir}/psql.log" >&2
        return 1
    fi
}

# The command runs in the background so that an interrupt reaches this script at once (bash
# holds traps while a foreground command runs); the command gets the signal passed on.
pg_run() {
    "$@" <&0 &
    local child=$!
    trap 'kill -INT "$child" 2>/dev/null; wait "$child"; exit 130' INT
    trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM
    wait "$child"
    exit $?
}

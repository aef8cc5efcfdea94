#!/usr/bin/env bash
# with-mariadb.sh CMD ARGS...
#
# Runs CMD with ZELSTATS_TEST_MYSQL naming a throwaway MariaDB server: a fresh data folder in a
# temporary directory, a private unix socket, listening on 127.0.0.1 only, and a
# password-protected test user that may create databases. The server is stopped and its
# folder removed when CMD ends, also when it fails; the script exits with CMD's status.
# Without the server binaries, CMD runs without the variable (the MariaDB tests then skip and
# say why). Nests with with-postgres.sh in either order.
set -uo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi

for tool in mariadb-install-db mariadbd mariadb mariadb-admin; do
    if ! command -v "$tool" >/dev/null 2>&1 && [[ ! -x "/usr/sbin/$tool" ]]; then
        echo "with-mariadb: $tool not found (install mariadb-server);" \
             "running without a MariaDB server" >&2
        unset ZELSTATS_TEST_MYSQL
        exec "$@"
    fi
done
server=$(command -v mariadbd || echo /usr/sbin/mariadbd)

# mariadbd refuses to run as root unless told to: the data folder belongs to the mysql user.
if [[ $(id -u) -eq 0 ]]; then
    if ! id mysql >/dev/null 2>&1; then
        echo "with-mariadb: running as root but there is no mysql user;" \
             "running without a MariaDB server" >&2
        unset ZELSTATS_TEST_MYSQL
        exec "$@"
    fi
    as_owner=(runuser -u mysql --)
else
    as_owner=()
fi

dir=$(mktemp -d /tmp/zelstats-mariadb.XXXXXX) || exit 1
chmod 755 "$dir"
if [[ ${#as_owner[@]} -gt 0 ]]; then
    chown mysql: "$dir"
fi
data="$dir/data"
socket="$dir/sock"
server_pid=""

cleanup() {
    if [[ -n "$server_pid" ]]; then
        mariadb-admin --no-defaults --protocol=socket --socket="$socket" -u root shutdown \
            >/dev/null 2>&1 || kill "$server_pid" 2>/dev/null
        # The server removes its socket and pid file before it exits; wait for the exit
        # itself, so the folder is not removed under it.
        for _ in $(seq 1 100); do
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --no-defaults: the machine's own my.cnf (a data folder, a socket and port of its own) must
# not reach the throwaway server. The root account then connects over the socket only, as
# the unix user that runs the server, without a password.
if ! "${as_owner[@]}" mariadb-install-db --no-defaults --datadir="$data" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1; then
    echo "with-mariadb: mariadb-install-db failed:" >&2
    cat "$dir/install.log" >&2
    exit 1
fi

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Probe from 53306 up; another run may take a port between the probe and the start, so a
# start that fails to bind moves on to the next port.
port=53306
while :; do
    if [[ $port -gt 53405 ]]; then
        echo "with-mariadb: no free port between 53306 and 53405" >&2
        exit 1
    fi
    if port_in_use "$port"; then
        port=$((port + 1))
        continue
    fi
    rm -f "$dir/server.log"
    "${as_owner[@]}" "$server" --no-defaults --datadir="$data" --socket="$socket" \
        --port="$port" --bind-address=127.0.0.1 --pid-file="$dir/server.pid" \
        --log-error="$dir/server.log" --skip-name-resolve --innodb-flush-log-at-trx-commit=0 \
        --innodb-doublewrite=0 --innodb-buffer-pool-size=64M >"$dir/server.out" 2>&1 &
    server_pid=$!
    for _ in $(seq 1 300); do
        if [[ -S "$socket" ]] && mariadb-admin --no-defaults --protocol=socket \
                --socket="$socket" -u root ping >/dev/null 2>&1; then
            break 2
        fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$server_pid" 2>/dev/null; then
        echo "with-mariadb: the server did not answer within 30 s:" >&2
        cat "$dir/server.out" "$dir/server.log" >&2 2>/dev/null
        exit 1
    fi
    server_pid=""
    if grep -q 'Address already in use\|Do you already have another' "$dir/server.log"; then
        port=$((port + 1))
        continue
    fi
    echo "with-mariadb: the server did not start:" >&2
    cat "$dir/server.out" "$dir/server.log" >&2 2>/dev/null
    exit 1
done

user=zelstats
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
if ! mariadb --no-defaults --protocol=socket --socket="$socket" -u root -e \
        "CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
         CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
         GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1';
         GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost';" >"$dir/client.log" 2>&1; then
    echo "with-mariadb: cannot create the test user:" >&2
    cat "$dir/client.log" >&2
    exit 1
fi

export ZELSTATS_TEST_MYSQL="mariadb://$user:$password@127.0.0.1:$port/mysql"
echo "with-mariadb: the MariaDB suite runs against a throwaway server on 127.0.0.1:$port" >&2

# The command runs in the background so that an interrupt reaches this script at once (bash
# holds traps while a foreground command runs); the command gets the signal passed on.
"$@" <&0 &
child=$!
trap 'kill -INT "$child" 2>/dev/null; wait "$child"; exit 130' INT
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM
wait "$child"
exit $?

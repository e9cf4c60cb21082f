# The ports and the home of one demo, from ZALVO_DEMO_PORT (the first site's port, default
# 8000; the second site takes the next one) and KVX_PORT (Selvane's node's, default 8080;
# 0: a free one). Sourced by run-demo.sh with the build tree as its argument; sets
#   port, kvx_port  the ports, checked
#   home            TREE/demo-home for the default ports, TREE/demo-home-PORT-KVXPORT for
#                   any others: each set of ports has its own logs and settings files, so a
#                   demo on other ports runs beside the first one
#   again           "" for the default ports, else the variables that choose these ports
#   next            the variables of the next set of ports, for a demo beside this one
port=${ZALVO_DEMO_PORT:-8000}
kvx_port=${KVX_PORT:-8080}
for check in "ZALVO_DEMO_PORT $port 1 65534" "KVX_PORT $kvx_port 0 65535"; do
    read -r name value low high <<<"$check"
    if ! [[ $value =~ ^[0-9]{1,5}$ ]] || (( 10#$value < low || 10#$value > high )); then
        echo "run-demo: $name must be a port number from $low to $high, not \"$value\"" >&2
        exit 1
    fi
done
port=$((10#$port)) kvx_port=$((10#$kvx_port))
home=$1/demo-home again=
if (( port != 8000 || kvx_port != 8080 )); then
    home=$1/demo-home-$port-$kvx_port again="ZALVO_DEMO_PORT=$port KVX_PORT=$kvx_port "
fi
next="ZALVO_DEMO_PORT=$(( port + 100 > 65534 ? 8100 : port + 100 ))"
next+=" KVX_PORT=$(( kvx_port == 0 ? 0 : kvx_port + 100 > 65535 ? 8180 : kvx_port + 100 ))"

// Placeholder so the hosts library exists before its first host; removed when one lands.
namespace { [[maybe_unused]] int tonkel_hosts_placeholder; }

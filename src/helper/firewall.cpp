#include "helper/firewall.h"

#include <nftables/libnftables.h>

#include <memory>

namespace cn::helper {

cn::Result<bool> run_nft(const std::string& batch) {
    std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> ctx(nft_ctx_new(NFT_CTX_DEFAULT), &nft_ctx_free);
    if (!ctx) return cn::Error{"nftables: no context"};
    nft_ctx_buffer_error(ctx.get());
    nft_ctx_buffer_output(ctx.get());
    if (nft_run_cmd_from_buffer(ctx.get(), batch.c_str()) != 0) {
        std::string error = nft_ctx_get_error_buffer(ctx.get());
        while (!error.empty() && (error.back() == '\n')) error.pop_back();
        return cn::Error{"nftables: " + error};
    }
    return true;
}

}  // namespace cn::helper

# Reference for the BCa intervals of the churn hazard ratios: 2500
# customers, three covariates (one of them skewed, so that the acceleration
# is far from 0), exponential churn, uniform censoring, times rounded up to
# 0.1 month (ties, handled by Efron's rule as coxph does by default).
# Per coefficient: the full leave-one-out jackknife of the log hazard ratio
# (2500 coxph refits), its acceleration as bootstrap::bcanon computes it,
# sum(d^3) / (6 sum(d^2)^1.5) with d = mean(theta_(i)) - theta_(i), and as
# boot's bca.ci computes it from L = (n - 1)(theta - theta_(i)); the dfbeta
# residuals' acceleration for comparison; and boot.ci(type = "bca") from
# 1000 resamples with that L, with the bootstrap standard deviation of the
# log hazard ratio (the scale of the intervals' Monte-Carlo noise).
# Writes churn_bca_reference.json beside this script. Run from the
# repository root:
#   Rscript tools/reference/churn_bca/churn_bca_reference.R
suppressPackageStartupMessages({
  library(survival)
  library(boot)
})
set.seed(8112)
n <- 2500
x1 <- round(rnorm(n), 4)
x2 <- rbinom(n, 1, 0.3)
x3 <- round(rexp(n), 4)
rate <- 0.05 * exp(0.4 * x1 - 0.5 * x2 + 0.3 * x3)
churn <- ceiling(rexp(n, rate) * 10) / 10
censor <- ceiling(runif(n, 0, 36) * 10) / 10
time <- pmin(churn, censor)
status <- as.integer(churn <= censor)
d <- data.frame(time, status, x1, x2, x3)

fit <- coxph(Surv(time, status) ~ x1 + x2 + x3, data = d, ties = "efron")
theta <- unname(coef(fit))
jack <- t(sapply(seq_len(n), function(i) {
  coef(coxph(Surv(time, status) ~ x1 + x2 + x3, data = d[-i, ], ties = "efron"))
}))
acc_bcanon <- apply(jack, 2, function(u) {
  uu <- mean(u) - u
  sum(uu^3) / (6 * sum(uu^2)^1.5)
})
L <- sweep(-jack, 2, theta, "+") * (n - 1)
acc_boot <- apply(L, 2, function(l) sum(l^3) / (6 * sum(l^2)^1.5))
dfb <- residuals(fit, type = "dfbeta")
acc_dfbeta <- apply(dfb, 2, function(u) sum(u^3) / (6 * sum(u^2)^1.5))

stat <- function(data, idx) coef(coxph(Surv(time, status) ~ x1 + x2 + x3, data = data[idx, ], ties = "efron"))
b <- boot(d, stat, R = 1000)
ci <- lapply(1:3, function(j) boot.ci(b, conf = 0.95, type = "bca", index = j, L = L[, j])$bca[4:5])
lower <- sapply(ci, function(v) exp(v[1]))
upper <- sapply(ci, function(v) exp(v[2]))
sd_log <- apply(b$t, 2, sd)

num <- function(x) {
  s <- ifelse(is.na(x), "null", sprintf("%.17g", x))
  paste0("[", paste(s, collapse = ","), "]")
}
rows <- paste0("[", paste(sprintf("[%.4f,%d,%.4f]", x1, x2, x3), collapse = ","), "]")
writeLines(paste0("{",
                  "\"survival\":\"", packageVersion("survival"), "\",",
                  "\"boot\":\"", packageVersion("boot"), "\",",
                  "\"times\":", num(time), ",",
                  "\"events\":", num(status), ",",
                  "\"covariates\":", rows, ",",
                  "\"covariate_names\":[\"x1\",\"x2\",\"x3\"],",
                  "\"hr_point\":", num(exp(theta)), ",",
                  "\"acceleration_jackknife\":", num(acc_bcanon), ",",
                  "\"acceleration_boot\":", num(acc_boot), ",",
                  "\"acceleration_dfbeta\":", num(acc_dfbeta), ",",
                  "\"bca_lower\":", num(lower), ",",
                  "\"bca_upper\":", num(upper), ",",
                  "\"bootstrap_sd_log_hr\":", num(sd_log), ",",
                  "\"n_bootstrap\":1000}"),
           "tools/reference/churn_bca/churn_bca_reference.json")

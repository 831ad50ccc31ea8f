# Reference for the propensity trimming of the survival uplift and the
# churn diagnostics: 3000 customers whose treatment follows a strong
# confounder x (logit P(treated) = -1 + 2.2 x), so that about 5% of the
# fitted propensities lie below 0.01 and a few above 0.99; exponential churn
# depending on x and on the treatment, uniform censoring on [0, 24] months,
# times rounded up to 0.1 month.
# From glm's fitted propensities e, as fitted (not clipped), at the trim
# 0.01: the customers with e < 0.01 and with e > 0.99, the smallest, largest
# and mean e of the others; their weights 1/e (treated) and 1/(1 - e)
# (control), each arm's effective sample size, and each arm's weighted
# Kaplan-Meier curve (survfit(weights = w)) over the retained customers: its
# restricted mean up to 12 months and its survival at 1, 3, 6 and 12.
# The AIPW uplift at 12 months over the same retained customers: the
# outcome 1 / G(t-) for a churn at t <= 12 (else 0), G from the Cox model of
# the censoring times of the retained customers on x, stratified by arm
# (tools/reference/churn_ipcw/cox_ipcw.R; a churn tied with a censoring
# counted first), the arm means of these outcomes as outcome predictions,
# and the influence values
#   (y - m1) T / e + (m1 - m0) - (y - m0) (1 - T) / (1 - e)
# with e as fitted; their mean is the estimate. And the same AIPW over every
# customer with e clipped to [0.01, 0.99], which trims nobody.
# Writes churn_trim_reference.json beside this script. Run from the
# repository root:
#   Rscript tools/reference/churn_trim/churn_trim_reference.R
suppressPackageStartupMessages(library(survival))
source("tools/reference/churn_ipcw/cox_ipcw.R")
set.seed(8111)
n <- 3000
x <- round(rnorm(n), 4)
treated <- rbinom(n, 1, plogis(-1 + 2.2 * x))
churn <- ceiling(rexp(n, 0.05 * exp(0.4 * x) * ifelse(treated == 1, 0.7, 1)) * 10) / 10
censor <- ceiling(runif(n, 0, 24) * 10) / 10
time <- pmin(churn, censor)
status <- as.integer(churn <= censor)

e <- unname(fitted(glm(treated ~ x, family = binomial)))
trim <- 0.01
keep <- !(e < trim | e > 1 - trim)
w <- ifelse(treated == 1, 1 / e, 1 / (1 - e))
ess <- function(v) sum(v)^2 / sum(v^2)

arm <- function(a) {
  idx <- keep & treated == a
  f <- survfit(Surv(time[idx], status[idx]) ~ 1, weights = w[idx])
  s <- summary(f, times = c(1, 3, 6, 12), extend = TRUE)$surv
  steps <- c(0, f$time[f$time < 12], 12)
  surv <- c(1, f$surv[f$time < 12])
  rmst <- sum(diff(steps) * surv)
  sprintf("{\"n\":%d,\"ess\":%.17g,\"rmst\":%.17g,\"surv\":[%s]}", sum(idx), ess(w[idx]), rmst,
          paste(sprintf("%.17g", s), collapse = ","))
}

aipw <- function(rows, p) cox_ipcw(time[rows], status[rows], treated[rows], x[rows], p[rows], 12)$ate
uplift_trimmed <- aipw(which(keep), e)
uplift_clipped <- aipw(seq_len(n), pmin(pmax(e, 0.01), 0.99))

num <- function(x) {
  s <- ifelse(is.na(x), "null", sprintf("%.17g", x))
  paste0("[", paste(s, collapse = ","), "]")
}
writeLines(paste0("{",
                  "\"survival\":\"", packageVersion("survival"), "\",",
                  "\"times\":", num(time), ",",
                  "\"events\":", num(status), ",",
                  "\"treated\":", num(treated), ",",
                  "\"x\":", paste0("[", paste(sprintf("%.4f", x), collapse = ","), "]"), ",",
                  "\"n_below\":", sum(e < trim), ",",
                  "\"n_above\":", sum(e > 1 - trim), ",",
                  "\"min_propensity\":", sprintf("%.17g", min(e)), ",",
                  "\"max_propensity\":", sprintf("%.17g", max(e)), ",",
                  "\"retained_min\":", sprintf("%.17g", min(e[keep])), ",",
                  "\"retained_max\":", sprintf("%.17g", max(e[keep])), ",",
                  "\"retained_mean\":", sprintf("%.17g", mean(e[keep])), ",",
                  "\"uplift_ate\":", sprintf("%.17g", uplift_trimmed), ",",
                  "\"uplift_ate_clipped_untrimmed\":", sprintf("%.17g", uplift_clipped), ",",
                  "\"treated_arm\":", arm(1), ",",
                  "\"control_arm\":", arm(0), "}"),
           "tools/reference/churn_trim/churn_trim_reference.json")
